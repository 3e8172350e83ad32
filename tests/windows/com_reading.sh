#!/usr/bin/env bash
# leitmemf.exe on a real COM line: ecfsim on a Linux pseudo-terminal, mapped
# as COM1 in the sandbox's wine prefix (a pseudo-terminal has no modem lines
# there). The printer is found at start-up, a reading by dates gives exactly
# what the printer sent, and on ESC the port gets its settings back.
# (The two stop bits the port had are not the printer's: the
# pseudo-terminal carries bytes whatever they are.)
. "$(dirname "$0")/lib.sh"
[[ -x $ECFSIM ]] || { echo "SKIP: no ecfsim (ECFSIM)"; exit 77; }

start_sim --days 60 --record "$WORK/sent.bin"
"$SANDBOX" --map "1=$PTY" || fail "COM1 could not be mapped to $PTY"
# Settings the program changes (9600 baud 8N1 from its BIOS call), set
# otherwise before it starts. Of these a pseudo-terminal keeps the speed and
# the stop bits; wine's SetCommState resets flags a DCB has no field for, so
# only what a DCB holds can come back.
stty -F "$PTY" 4800 cstopb || fail "cannot set the pseudo-terminal"
start_pane
run_exe --com1 COM1 --com2 none --com3 none --com4 none

step "detection at start-up"
wait_screen "Leitura da Memoria Fiscal em arquivo." 60
sleep 1
refute_screen "Nao foi possivel detetar"
[ "$(file_size "$WORK/sent.bin")" -eq 3 ] || fail "the detection was answered $(file_size "$WORK/sent.bin") bytes, not 3"

step "a reading by dates"
keys 1
wait_screen "Emissao por Data ou Contador de Reducoes? (D/C)" 5
keys d
wait_screen "Data Inicial:" 5
keys 020195
keys 280295
wait_screen "ACK 00 00" 10
wait_screen "Comando Executado" 20
keys x
wait_file "$EDITS/win-copy" 30
reading_from_record "$WORK/sent.bin" 3 "$WORK/expected" >/dev/null
cmp "$WORK/expected" "$EDITS/win-copy" || fail "the file is not what the printer sent"
[ "$(file_size "$EDITS/win-copy")" -gt 200 ] || fail "the reading is too short to mean anything"

step "leaving with ESC"
wait_screen "Leitura da Memoria Fiscal em arquivo." 10
key Escape
[ "$(wait_exit 15)" = 0 ] || fail "leitmemf.exe did not end with 0"
settings=$(stty -F "$PTY" -a)
grep -q "^speed 4800 baud" <<<"$settings" && grep -qw -- "cstopb" <<<"$settings" ||
  fail "the port's settings were not given back: $(head -4 <<<"$settings")"
echo "PASS: $E2E_NAME"
