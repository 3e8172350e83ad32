#!/usr/bin/env bash
# Started with no options, as from Explorer, with the printer on a USB
# adapter's COM5 and no COM1 to COM4 to be had: the menu's COM1 is COM5,
# --list-ports says so, and a reading by dates is byte for byte what the
# printer sent.
. "$(dirname "$0")/lib.sh"
[[ -x $ECFSIM ]] || { echo "SKIP: no ecfsim (ECFSIM)"; exit 77; }

start_sim --days 60 --record "$WORK/sent.bin"
"$SANDBOX" --map "5=$PTY" || fail "COM5 could not be mapped to $PTY"
# Wine lists serial ports of its own for the machine's /dev/ttyS* (here
# /dev/null, as every COM port but ours), which Windows would list only
# where there is a port: without them, COM5 is the only serial port there
# is, as on a PC whose one port is a USB adapter.
"$SANDBOX" reg.exe query 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' 2>/dev/null | tr -d '\r' |
  awk '$2 == "REG_SZ" && $3 != "COM5" { print $1 }' >"$WORK/others"
while IFS= read -r device; do
  "$SANDBOX" reg.exe delete 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v "$device" /f >/dev/null 2>&1 ||
    fail "cannot take $device out of the list"
done <"$WORK/others"

step "the ports as listed"
"$SANDBOX" "$LEITMEMF_EXE" --list-ports 2>&1 | tr -d '\r' >"$WORK/ports" || fail "--list-ports failed"
sed 's/^/  /' "$WORK/ports"
grep -qE "^COM5 .* the menu's COM1$" "$WORK/ports" || fail "COM5 is not listed as the menu's COM1"
[ "$(grep -c '^COM' "$WORK/ports")" -eq 1 ] || fail "ports other than COM5 are listed"

step "no options: the printer on the menu's COM1"
start_pane
run_exe
wait_detected
sleep 1
refute_screen "Nao foi possivel detetar"
[ "$(file_size "$WORK/sent.bin")" -eq 3 ] || fail "the detection was answered $(file_size "$WORK/sent.bin") bytes, not 3"
read_by_dates

wait_screen "Leitura da Memoria Fiscal em arquivo." 10
key Escape
[ "$(wait_exit 15)" = 0 ] || fail "leitmemf.exe did not end with 0"
echo "PASS: $E2E_NAME"
