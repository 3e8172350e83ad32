#!/usr/bin/env bash
# Keys typed while the terminal is too small for the PC's screen.
#
# What must hold: while the note that the terminal is too small covers the
# screen, a key acts on nothing (it would answer a window nobody can see):
# the printer detection's failure window, waiting for its choice, is still
# there when the terminal is big enough again, and still takes its keys;
# at the main menu an ESC typed meanwhile does not end the program.
. "$(dirname "$0")/lib.sh"

start_sim --silent
start_pane
run_leitmemf
FAILURE="Nao foi possivel detetar a impressora em COM1"
wait_screen "$FAILURE" 10
wait_screen "[2] - Ignora o aviso e continua" 2

step "the choice 2 typed at 60x20, in the failure window"
resize 60 20
wait_screen "leitmemf needs a terminal of at least 80x25 (now 60x20)" 5
keys 2
sleep 0.5
resize 80 25
wait_gone "needs a terminal" 5
wait_screen "[2] - Ignora o aviso e continua" 5
screen | grep -qF "$FAILURE" || fail "the failure window is gone: the key typed while it could not be seen acted"
still_running

step "the window still takes its keys"
keys 2
wait_screen "Leitura da Memoria Fiscal em arquivo." 5
refute_screen "$FAILURE"

step "ESC typed at 80x24, at the main menu"
resize 80 24
wait_screen "leitmemf needs a terminal of at least 80x25 (now 80x24)" 5
key Escape
sleep 0.5
still_running
resize 80 25
wait_screen "Leitura da Memoria Fiscal em arquivo." 5
still_running
key Escape
code=$(wait_exit 10)
[ "$code" = "0" ] || fail "exit code $code"
finish
