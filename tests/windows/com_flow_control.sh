#!/usr/bin/env bash
# A reading of 1 MiB sent by ecfsim as fast as the line takes it, over a COM
# port that is a pseudo-terminal under wine, while the operator leaves the
# status report open for five seconds: the program's ring fills, its DTR
# drops, the line stops reading (a pseudo-terminal has no DTR to hold the
# printer), the pseudo-terminal's buffer holds ecfsim back, and the file
# ends up equal to what the printer sent, byte for byte.
E2E_LIMIT=${E2E_LIMIT:-300}
. "$(dirname "$0")/lib.sh"
[[ -x $ECFSIM ]] || { echo "SKIP: no ecfsim (ECFSIM)"; exit 77; }

SIZE=1048576
start_sim --fast --size "$SIZE" --record "$WORK/sent.bin"
"$SANDBOX" --map "1=$PTY" || fail "COM1 could not be mapped to $PTY"
start_pane
run_exe --com1 COM1 --com2 none --com3 none --com4 none
wait_detected

step "the reading, with the status report left open"
ask_reading 010195311295
wait_screen "ACK 00 00" 10
sleep 5
held=$(file_size "$WORK/sent.bin")
[ "$held" -lt 262144 ] || fail "the printer was not held off: $held bytes sent while the report was open"
echo "  sent while the report was open: $held bytes"
start=$(now_ms)
keys x
wait_file "$EDITS/win-copy" 200
echo "  captured in $(($(now_ms) - start)) ms"

step "the file against what was sent"
[ "$(file_size "$EDITS/win-copy")" -eq $((SIZE + 1)) ] || fail "the file holds $(file_size "$EDITS/win-copy") bytes, not $((SIZE + 1))"
reading_from_record "$WORK/sent.bin" 3 "$WORK/expected" >/dev/null
cmp "$WORK/expected" "$EDITS/win-copy" || fail "the file is not what was sent"
wait_screen "Leitura da Memoria Fiscal em arquivo." 10
key Escape
[ "$(wait_exit 15)" = 0 ] || fail "leitmemf.exe did not end with 0"
echo "PASS: $E2E_NAME"
