#!/usr/bin/env bash
# Two leitmemf.exe reading into one folder: while the first captures a
# reading from ecfsim (48 KiB at 9600 baud, about 50 s), the second's reading
# on the built-in printer finds leitmemf.txt held, gets the "cannot create"
# window saying that another leitmemf is writing it, and starts no editor;
# the first's file is then exactly what its printer sent.
. "$(dirname "$0")/lib.sh"
[[ -x $ECFSIM ]] || { echo "SKIP: no ecfsim (ECFSIM)"; exit 77; }

start_sim --size 48K --record "$WORK/sent.bin"
"$SANDBOX" --map "1=$PTY" || fail "COM1 could not be mapped to $PTY"
start_pane
run_exe --com1 COM1 --com2 none --com3 none --com4 none
wait_detected

step "the first reading, capturing"
ask_reading 020195280295 d
wait_screen "Comando Executado" 20
keys x
wait_screen "Recebendo Leitura da Memoria Fiscal" 10
end=$(($(now_ms) + 10000))
until [ -s "$WORK/run/leitmemf.txt" ]; do
  [ "$(now_ms)" -lt "$end" ] || fail "the first program wrote nothing"
  sleep 0.1
done

step "a second program reading into the same folder"
second_window
run_exe --printer
wait_screen "Leitura da Memoria Fiscal em arquivo." 60
ask_reading 020195280295 d
wait_screen "Comando Executado" 20
keys x
wait_screen "Erro: nao foi possivel criar o arquivo" 10
screen | grep -qF "leitmemf.txt: em uso por outro leitmemf" || fail "the window does not say why"
[ "$(file_size "$WORK/sent.bin")" -lt 49152 ] || fail "the first reading was over before the second asked"
keys x
wait_screen "Leitura da Memoria Fiscal em arquivo." 10
[ ! -e "$EDITS/win-copy" ] || fail "an editor was started"
key Escape
# Its reading was not saved: the end says so, and the window is held for
# the line to be read.
wait_screen "leitmemf: the reading was not saved: leitmemf.txt could not be created" 15
wait_screen "leitmemf: press a key to close this window" 5
keys k
[ "$(wait_exit 15)" = 1 ] || fail "the second leitmemf.exe did not end with 1"

step "the first reading, whole"
tmux -L "$SOCKET" select-window -t :0
wait_file "$EDITS/win-copy" 120
reading_from_record "$WORK/sent.bin" 3 "$WORK/expected" >/dev/null
cmp "$WORK/expected" "$EDITS/win-copy" || fail "the first reading's file is not what its printer sent"
wait_screen "Leitura da Memoria Fiscal em arquivo." 10
key Escape
[ "$(wait_exit 15)" = 0 ] || fail "the first leitmemf.exe did not end with 0"
echo "PASS: $E2E_NAME"
