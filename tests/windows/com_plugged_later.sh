#!/usr/bin/env bash
# Started with no options and no serial port listed, as on a shop's PC
# before the printer's USB adapter is plugged in: the detection fails on the
# menu's COM1. The adapter then appears as COM5 (its entry put back into
# HKLM\HARDWARE\DEVICEMAP\SERIALCOMM by another process): "Retenta" finds
# the printer there, and a reading by dates is byte for byte what it sent.
# Again with the port chosen in the port menu instead of "Retenta". And a
# number that two devices list is one port in --list-ports and the menu.
. "$(dirname "$0")/lib.sh"
[[ -x $ECFSIM ]] || { echo "SKIP: no ecfsim (ECFSIM)"; exit 77; }

SERIALCOMM='HKLM\HARDWARE\DEVICEMAP\SERIALCOMM'
start_sim --days 60 --record "$WORK/sent.bin"
ln -s "$PTY" "$WORK/com5"
"$SANDBOX" --map "5=$WORK/com5" || fail "COM5 could not be mapped to $WORK/com5"
# The entries wine made for the prefix's ports: COM5's is kept aside, to
# be put back as the adapter's, and all are taken out.
"$SANDBOX" reg.exe query "$SERIALCOMM" 2>/dev/null | tr -d '\r' |
  awk '$2 == "REG_SZ" { print $1, $3 }' >"$WORK/entries"
com5_device=$(awk '$2 == "COM5" { print $1; exit }' "$WORK/entries")
[[ -n $com5_device ]] || fail "wine lists no COM5: $(cat "$WORK/entries")"
unlist_all() {
  local device
  "$SANDBOX" reg.exe query "$SERIALCOMM" 2>/dev/null | tr -d '\r' | awk '$2 == "REG_SZ" { print $1 }' |
    while IFS= read -r device; do
      "$SANDBOX" reg.exe delete "$SERIALCOMM" /v "$device" /f >/dev/null 2>&1 || echo "$device"
    done | grep . && fail "cannot take the entries above out of the list"
  return 0
}
list() { "$SANDBOX" reg.exe add "$SERIALCOMM" /v "$1" /t REG_SZ /d "$2" /f >/dev/null 2>&1 || fail "cannot list $2 as $1"; }
unlist_all

# plugged_in_then KEYS...: the program started with nothing listed, its
# failure window, COM5 listed, then KEYS; the printer must be found.
plugged_in_then() {
  start_pane
  run_exe
  local before
  before=$(file_size "$WORK/sent.bin")
  wait_screen "Nao foi possivel detetar a impressora em COM1" 60
  sleep 1
  [ "$(file_size "$WORK/sent.bin")" -eq "$before" ] || fail "the printer answered before it was listed"
  list "$com5_device" COM5
  local k
  for k in "$@"; do
    keys "$k"
    sleep 0.5
  done
  wait_screen "Leitura da Memoria Fiscal em arquivo." 20
  refute_screen "Nao foi possivel detetar"
  sleep 0.5
  local answered=$(($(file_size "$WORK/sent.bin") - before))
  [ "$answered" -eq 3 ] || fail "the detection was answered $answered bytes, not 3"
}

step "plugged in at the failure window, then Retenta"
plugged_in_then 1
read_by_dates
wait_screen "Leitura da Memoria Fiscal em arquivo." 10
key Escape
[ "$(wait_exit 15)" = 0 ] || fail "leitmemf.exe did not end with 0"
end_panes

step "plugged in at the failure window, then the port menu's COM1"
unlist_all
plugged_in_then 0 1
key Escape
[ "$(wait_exit 15)" = 0 ] || fail "leitmemf.exe did not end with 0"

step "a number two devices list is one port"
list '\Device\VCP9' COM5
list '\Device\VCP1' COM6
list '\Device\VCP2' COM7
list '\Device\VCP3' COM8
list '\Device\VCP4' COM9
"$SANDBOX" "$LEITMEMF_EXE" --list-ports 2>&1 | tr -d '\r' >"$WORK/ports" || fail "--list-ports failed"
sed 's/^/  /' "$WORK/ports"
[ "$(grep -c '^COM5 ' "$WORK/ports")" -eq 1 ] || fail "COM5 is not listed once"
for menu in COM5:1 COM6:2 COM7:3 COM8:4; do
  grep -qE "^${menu%:*} .* the menu's COM${menu#*:}$" "$WORK/ports" || fail "${menu%:*} is not the menu's COM${menu#*:}"
done
grep -qE "^COM9 .* not in the menu" "$WORK/ports" || fail "COM9 is in the menu"
echo "PASS: $E2E_NAME"
