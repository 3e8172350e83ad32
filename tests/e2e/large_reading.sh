#!/usr/bin/env bash
# A reading of 8 MiB sent as fast as the line takes it, while the operator
# leaves the status report open for five seconds: the program's ring fills,
# flow control holds the printer back, and the file ends up equal to what the
# printer sent, byte for byte.
E2E_LIMIT=${E2E_LIMIT:-380}
. "$(dirname "$0")/lib.sh"

SIZE=8388608
start_sim --fast --size "$SIZE" --record "$WORK/sent.bin"
start_pane
run_leitmemf
wait_screen "Leitura da Memoria Fiscal em arquivo." 10

step "the reading, with the status report left open"
ask_reading 010195311295
wait_screen "ACK 00 00" 10
sleep 5
held=$(file_size "$WORK/sent.bin")
[ "$held" -lt 1048576 ] || fail "the printer was not held off: $held bytes sent while the report was open"
echo "  sent while the report was open: $held bytes"
start=$(date +%s%N)
keys x
wait_file "$EDITS/copy.0" 240
took=$((($(date +%s%N) - start) / 1000000))
echo "  captured in $took ms"

step "the file against what was sent"
[ "$(file_size "$EDITS/copy.0")" -eq $((SIZE + 1)) ] || fail "the file holds $(file_size "$EDITS/copy.0") bytes, not $((SIZE + 1))"
reading_from_record "$WORK/sent.bin" 3 "$WORK/expected" >/dev/null
cmp "$WORK/expected" "$EDITS/copy.0" || fail "the file is not what was sent"
wait_screen "Leitura da Memoria Fiscal em arquivo." 10
key Escape
code=$(wait_exit 10)
[ "$code" = "0" ] || fail "exit code $code"
echo "PASS: $E2E_NAME"
