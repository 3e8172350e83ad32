#!/usr/bin/env bash
# A printer that answers NAK: not detected; a reading shows the NAK window,
# and its key gives the menu back with the earlier reading left alone.
. "$(dirname "$0")/lib.sh"

start_sim --fast --nak --record "$WORK/sent.bin"
start_pane
printf 'a leitura anterior\032' >"$WORK/run/leitmemf.txt"
run_leitmemf

wait_screen "Nao foi possivel detetar a impressora em COM1" 10
step "retrying finds it no better"
[ "$(od -An -tx1 "$WORK/sent.bin" | tr -d ' \n')" = "15" ] || fail "the detection was not answered NAK"
keys 1
for i in $(seq 50); do [ "$(file_size "$WORK/sent.bin")" -ge 2 ] && break; sleep 0.1; done
[ "$(od -An -tx1 "$WORK/sent.bin" | tr -d ' \n')" = "1515" ] || fail "no second attempt"
wait_screen "Nao foi possivel detetar a impressora em COM1" 5
keys 2
wait_screen "Leitura da Memoria Fiscal em arquivo." 5

step "the status window shows NAK"
keys 1
wait_screen "Emissao por Data ou Contador de Reducoes? (D/C)" 5
keys C
wait_screen "Contador Inicial:" 5
keys 00010002
wait_screen "NAK" 10
wait_screen "STATUS" 1
refute_screen "ACK"
keys x
wait_screen "Leitura da Memoria Fiscal em arquivo." 5
refute_screen "Recebendo Leitura da Memoria Fiscal"
[ "$(cat "$WORK/run/leitmemf.txt")" = "$(printf 'a leitura anterior\032')" ] || fail "the earlier reading was touched"
key Escape
code=$(wait_exit 10)
# The program's end tells how its reading ended.
[ "$code" = "4" ] || fail "exit code $code, not 4"
wait_screen "leitmemf: the printer refused the reading: leitmemf.txt is unchanged" 2
[ -e "$EDITS/args.0" ] && fail "the editor ran"
echo "PASS: $E2E_NAME"
