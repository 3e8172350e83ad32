#!/usr/bin/env bash
# A COM port that vanishes and comes back under its name, as a USB adapter
# pulled out and put back: COM1 is a link to ecfsim's pseudo-terminal; the
# link goes and the printer with it (its pseudo-terminal too), a new one
# comes on a new pseudo-terminal and the link is made to it. The program,
# idle at the menu all the while, opens COM1 again by itself, and a reading
# on it gives exactly what the new printer sent.
#
# The link goes before the pseudo-terminal: the program looks for COM1
# again every half second, and the number of a pseudo-terminal closed goes
# to the next one made on this machine, which may be another test's.
. "$(dirname "$0")/lib.sh"
[[ -x $ECFSIM ]] || { echo "SKIP: no ecfsim (ECFSIM)"; exit 77; }

start_sim --days 60
ln -s "$PTY" "$WORK/adapter"
"$SANDBOX" --map "1=$WORK/adapter" || fail "COM1 could not be mapped to $WORK/adapter"
start_pane
run_exe --com1 COM1 --com2 none --com3 none --com4 none
wait_detected
sleep 1
refute_screen "Nao foi possivel detetar"

step "the adapter is pulled out"
rm "$WORK/adapter"
kill -TERM "$SIM_PID"
wait "$SIM_PID" 2>/dev/null
SIM_PID=
sleep 2

step "and put back"
start_sim --days 60 --record "$WORK/sent.bin"
ln -s "$PTY" "$WORK/adapter"
# A dead line is looked for again every half second.
sleep 2
ask_reading 020195280295 d
wait_screen "ACK 00 00" 10
wait_screen "Comando Executado" 20
keys x
wait_file "$EDITS/win-copy" 30
reading_from_record "$WORK/sent.bin" 0 "$WORK/expected" >/dev/null
cmp "$WORK/expected" "$EDITS/win-copy" || fail "the file is not what the new printer sent"

wait_screen "Leitura da Memoria Fiscal em arquivo." 10
key Escape
[ "$(wait_exit 15)" = 0 ] || fail "leitmemf.exe did not end with 0"
echo "PASS: $E2E_NAME"
