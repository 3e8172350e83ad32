#!/usr/bin/env bash
# A healthy printer: found at start-up without a failure window; a reading by
# dates and one by reduction counters each end in the editor with the file
# holding exactly what the printer sent.
. "$(dirname "$0")/lib.sh"

start_sim --days 60 --record "$WORK/sent.bin"
start_pane
run_leitmemf

step "detection at start-up"
wait_screen "Leitura da Memoria Fiscal em arquivo." 10
sleep 1
refute_screen "Nao foi possivel detetar"
[ "$(file_size "$WORK/sent.bin")" -eq 3 ] || fail "the detection was answered $(file_size "$WORK/sent.bin") bytes, not 3"

step "a reading by dates"
ask_reading 020195280295 d
wait_screen "ACK 00 00" 10
wait_screen "Comando Executado" 5
keys x
wait_file "$EDITS/copy.0" 30
[ "$(cat "$EDITS/args.0")" = "leitmemf.txt" ] || fail "the editor was given: $(cat "$EDITS/args.0")"
end=$(reading_from_record "$WORK/sent.bin" 3 "$WORK/expected.0")
cmp "$WORK/expected.0" "$EDITS/copy.0" || fail "the file of the date reading is not what was sent"
cmp "$WORK/expected.0" "$WORK/run/leitmemf.txt" || fail "leitmemf.txt changed after the editor"
[ "$(file_size "$EDITS/copy.0")" -gt 200 ] || fail "the date reading is too short to mean anything"

step "a reading by counters"
wait_screen "Leitura da Memoria Fiscal em arquivo." 10
keys 1
wait_screen "Emissao por Data ou Contador de Reducoes? (D/C)" 5
keys C
wait_screen "Contador Inicial:" 5
keys 0005
keys 0020
wait_screen "ACK 00 00" 10
keys x
wait_file "$EDITS/copy.1" 30
reading_from_record "$WORK/sent.bin" "$end" "$WORK/expected.1" >/dev/null
cmp "$WORK/expected.1" "$EDITS/copy.1" || fail "the file of the counter reading is not what was sent"
cmp -s "$EDITS/copy.0" "$EDITS/copy.1" && fail "both readings gave the same file"

step "leaving with ESC"
wait_screen "Leitura da Memoria Fiscal em arquivo." 10
key Escape
code=$(wait_exit 10)
[ "$code" = "0" ] || fail "exit code $code"
echo "PASS: $E2E_NAME"
