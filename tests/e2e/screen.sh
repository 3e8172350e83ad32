#!/usr/bin/env bash
# screen.sh menu|resize: the program's screen in a real terminal, with the
# built-in printer on COM1 and no other port.
#   menu:   the main menu in its characters (CP850's block graphics and "ã"
#           as Unicode), bright white on blue in a 256-colour terminal, the
#           cursor where the program left it; the alternate screen while it
#           runs; ESC ends it with 0, its last screen left on the terminal
#           with its colours.
#   resize: started in a terminal too small for it, the program says so
#           and goes on; grown to 80x25 and beyond, the menu is drawn whole;
#           made small again, it says so and drops the keys typed meanwhile;
#           grown again, it takes them.
PANE_TERM=tmux-256color
. "$(dirname "$0")/lib.sh"
# Characters, not bytes, in the pane's rows.
export LC_ALL=C.UTF-8

CASE=${1:-}
MENU="[ 1 ] - Leitura da Memoria Fiscal em arquivo."

run_printer() { run_leitmemf_with --printer --com2 none --com3 none --com4 none; }

# repeat TEXT COUNT
repeat() { local i out=""; for ((i = 0; i < $2; i++)); do out+=$1; done; printf '%s' "$out"; }

case "$CASE" in
  menu)
    start_pane
    run_printer
    wait_screen "$MENU" 10
    step "the menu's characters"
    mapfile -t row < <(screen)
    [ "${row[0]}" = "█$(repeat ▀ 78)█" ] || fail "row 1 is \"${row[0]}\""
    [ "${row[1]:0:43}" = "█$(repeat ' ' 30)KORVANIX S/A" ] || fail "row 2 is \"${row[1]}\""
    case "${row[3]}" in *"$(repeat ' ' 16)LEITURA Revisão 1.0 de setembro de 97"*) ;; *) fail "row 4 is \"${row[3]}\"" ;; esac
    case "${row[5]}" in *"        [ 0 ] - Configura Porta"*) ;; *) fail "row 6 is \"${row[5]}\"" ;; esac
    [ "${row[23]}" = "$(repeat ▀ 80)" ] || fail "row 24 is \"${row[23]}\""

    step "its colours, the cursor, the alternate screen"
    colours | grep -qF $'\e[97m\e[44m' || fail "no bright white on blue in the pane"
    [ "$(pane_says '#{cursor_x},#{cursor_y}')" = "1,9" ] || fail "the cursor is at $(pane_says '#{cursor_x},#{cursor_y}'), not column 2, row 10"
    [ "$(pane_says '#{alternate_on}')" = 1 ] || fail "the program does not draw on the alternate screen"

    step "ESC, and the last screen left"
    key Escape
    code=$(wait_exit 10)
    [ "$code" = 0 ] || fail "exit status $code"
    [ "$(pane_says '#{alternate_on}')" = 0 ] || fail "the alternate screen is still on"
    for text in "KORVANIX S/A" "LEITURA Revisão 1.0 de setembro de 97" "$MENU"; do
      screen_history | grep -qF -- "$text" || fail "the last screen is gone: no \"$text\""
    done
    colours | grep -qF $'\e[97m\e[44m' || fail "the last screen lost its colours"
    ;;
  resize)
    start_pane 60 20
    run_printer
    wait_screen "leitmemf needs a terminal of at least 80x25 (now 60x20)" 10
    step "80x25"
    resize 80 25
    wait_screen "$MENU" 5
    refute_screen "needs a terminal"
    step "100x30"
    resize 100 30
    [ "$(pane_says '#{pane_width}x#{pane_height}')" = 100x30 ] || fail "the pane did not grow"
    sleep 0.3
    wait_screen "$MENU" 5
    wait_screen "KORVANIX S/A" 1
    step "70x25, and ESC while it is too small: no key acts on a screen nobody sees"
    resize 70 25
    wait_screen "(now 70x25)" 5
    key Escape
    sleep 0.5
    still_running
    step "80x25 again: the menu, and its keys"
    resize 80 25
    wait_screen "$MENU" 5
    key Escape
    code=$(wait_exit 10)
    [ "$code" = 0 ] || fail "exit status $code"
    ;;
  *) fail "screen.sh menu|resize" ;;
esac
echo "PASS: $E2E_NAME $CASE"
