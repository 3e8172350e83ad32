#!/usr/bin/env bash
# editor_killed.sh: the editor turns on mouse reporting (X10 and SGR) and
# the keypad's application modes, then is killed by a signal, with no
# chance to turn them off.
#
# What must hold: back at the menu, the terminal has the modes it had
# before the editor (no mouse reporting, the keypad as before); a mouse
# report that arrives all the same is no key (its "1" does not open the
# reading); keys work; the program ends normally.
. "$(dirname "$0")/lib.sh"

cat >"$WORK/bin/edit" <<EOF
#!/bin/sh
printf '\033[?1000h\033[?1002h\033[?1006h\033[?1h\033='
echo killed >"$EDITS/ended"
kill -KILL \$\$
EOF
chmod +x "$WORK/bin/edit"

start_sim --fast --days 60 --record "$WORK/sent.bin"
start_pane
run_leitmemf_on "$PTY"
wait_screen "Leitura da Memoria Fiscal em arquivo." 10
modes_before=$(terminal_modes)

step "a reading, and its editor killed"
ask_reading 020195280295
wait_screen "Comando Executado" 10
keys x
wait_file "$EDITS/ended" 30
wait_screen "Leitura da Memoria Fiscal em arquivo." 10
sleep 0.3
modes_after=$(terminal_modes)
[ "$modes_after" = "$modes_before" ] || fail "the terminal's modes are $modes_after, not $modes_before as before"

step "a mouse report is no key"
# Button 3 (a release) at column 17, row 36: "ESC [ M # 1 D".
keys $'\e[M#1D'
sleep 0.5
refute_screen "Emissao por Data ou Contador de Reducoes? (D/C)"
menu_answers
key Escape
code=$(wait_exit 10)
[ "$code" = 0 ] || fail "exit status $code"
finish
