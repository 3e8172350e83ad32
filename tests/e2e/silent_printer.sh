#!/usr/bin/env bash
# A printer that does not answer: the detection's failure window; going on
# without it, a reading waits in the receive waiting window, and "N" at the
# time-out prompt ends the program with exit code 3, saying that the earlier
# file is unchanged.
. "$(dirname "$0")/lib.sh"

start_sim --silent
start_pane
run_leitmemf

step "the failure window"
wait_screen "Nao foi possivel detetar a impressora em COM1" 10
wait_screen "[2] - Ignora o aviso e continua" 2
keys 2
wait_screen "Leitura da Memoria Fiscal em arquivo." 5

step "a reading that gets no answer"
ask_reading 010195311295
wait_screen "Aguardando recepcao!" 10
# A key while it waits brings the prompt at once.
keys x
wait_screen "TIMEOUT DE RECEPCAO - Retentar (S/N)?" 5
keys s
wait_gone "TIMEOUT DE RECEPCAO" 5
wait_screen "Aguardando recepcao!" 5
keys x
wait_screen "TIMEOUT DE RECEPCAO - Retentar (S/N)?" 5
keys N
code=$(wait_exit 10)
[ "$code" = "3" ] || fail "exit code $code, not 3"
wait_screen "leitmemf: no reading was received: leitmemf.txt is unchanged" 2
[ -e "$WORK/run/leitmemf.txt" ] && fail "a capture file without a reading"
[ -e "$EDITS/args.0" ] && fail "the editor ran"
echo "PASS: $E2E_NAME"
