#!/usr/bin/env bash
# Keys whose sequences start with ESC, and Ctrl-C, at the main menu: each
# is a key, not the ESC that ends the program nor a signal. Then a paste of
# twenty keys, none lost. The built-in
# printer on COM1, no other port.
. "$(dirname "$0")/lib.sh"

MENU="[ 1 ] - Leitura da Memoria Fiscal em arquivo."
start_pane
run_leitmemf_with --printer --com2 none --com3 none --com4 none
wait_screen "$MENU" 10

step "cursor, editing and function keys"
# One at a time, at about a typist's pace: the keyboard holds 15
# keystrokes, and each costs the main loop its drain of the line.
for k in Up Down Left Right Home End PageUp PageDown IC DC F1 F5 F12 C-Up; do
  key "$k"
  sleep 0.2
done
step "Alt with a key: the PC's Alt codes, no ESC"
# A terminal sends Alt+x as ESC and x at once: taken as ESC, it ended the
# program.
for k in M-x M-1 M-X M-2 M-=; do
  key "$k"
  sleep 0.2
done
still_running
step "Ctrl-C, a key in raw mode"
key C-c
# The main loop reads keys in order: once "1" opens the reading's question,
# every key before it went through the main menu without ending it.
keys 1
wait_screen "Emissao por Data ou Contador de Reducoes? (D/C)" 5
still_running
key Escape
wait_gone "Emissao por Data ou Contador de Reducoes? (D/C)" 5
still_running
step "Alt with a digit in a date field leaves the dialogue open"
wait_screen "$MENU" 5
keys 1
wait_screen "Emissao por Data ou Contador de Reducoes? (D/C)" 5
keys D
wait_screen "Data Inicial:" 5
key M-5
sleep 0.5
screen | grep -qF "Data Inicial:" || fail "Alt+5 ended the dialogue"
key Escape
wait_gone "Data Inicial:" 5
wait_screen "$MENU" 5
still_running
step "twenty keys pasted at once reach the program as it takes them"
# A day of 99 is erased and typed again, three times: only with all twenty
# keys does the dialogue get to its end (the PC's 15 would stop it in the
# first date).
wait_screen "$MENU" 5
keys 1d999999010395310395
wait_screen "ACK 00 00" 10
keys x
wait_file "$EDITS/copy.0" 30
[ "$(file_size "$EDITS/copy.0")" -gt 200 ] || fail "the reading is too short to mean anything"
wait_screen "$MENU" 10
still_running
key Escape
code=$(wait_exit 10)
[ "$code" = 0 ] || fail "exit status $code"
echo "PASS: $E2E_NAME"
