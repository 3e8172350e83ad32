#!/usr/bin/env bash
# cut_short.sh: the operator ends the program at the receive time-out
# question in the middle of a capture (the printer stopped sending before its
# end byte).
#
# What must hold: leitmemf.txt holds every byte that came, without the end
# mark 1A; once the terminal is given back, one line on standard error says
# that leitmemf.txt is incomplete and how many bytes it holds; the exit
# status is 3, not the 0 of a reading that went well; the terminal is as it
# was.
. "$(dirname "$0")/lib.sh"

start_sim --fast --size 5000 --truncate --record "$WORK/sent.bin"
start_pane
pane_terminal "$WORK/terminal.before"
run_leitmemf
wait_screen "Leitura da Memoria Fiscal em arquivo." 10

step "a reading whose printer stops half-way, ended at the question"
ask_reading 010195311296
wait_screen "ACK 00 00" 10
keys x
wait_screen "Recebendo Leitura da Memoria Fiscal" 5
wait_screen "Aguardando recepcao!" 10
keys x
wait_screen "TIMEOUT DE RECEPCAO - Retentar (S/N)?" 5
keys n
code=$(wait_exit 10)
[ "$code" = "3" ] || fail "exit code $code, not 3"

step "the file holds what came, and the line says so"
head=$(head -c 6 "$WORK/sent.bin" | od -An -tx1 | tr -d ' \n')
[ "$head" = "060000060000" ] || fail "the record starts with $head"
tail -c +7 "$WORK/sent.bin" >"$WORK/came"
[ "$(file_size "$WORK/came")" -eq 5000 ] || fail "the printer sent $(file_size "$WORK/came") data bytes"
cmp "$WORK/came" "$WORK/run/leitmemf.txt" || fail "leitmemf.txt is not what came"
line="leitmemf: leitmemf.txt is incomplete: it holds 5000 bytes"
[ "$(screen | grep -c -F "$line")" = "1" ] || fail "not one line saying: $line"
# Below the last screen, on the normal screen, before the shell's own line.
screen | grep -A1 -F "$line" | tail -1 | grep -q '^EXIT=3$' || fail "the line is not the program's last"
[ -e "$EDITS/args.0" ] && fail "the editor ran on an incomplete file"
terminal_restored "$WORK/terminal.before"
finish
