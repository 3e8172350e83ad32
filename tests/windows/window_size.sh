#!/usr/bin/env bash
# The console's window made shorter than the PC's screen over the same
# buffer, which no size event tells of (a conhost window dragged smaller):
# leitmemf.exe shows its line saying so, keys act on nothing meanwhile, and
# the menu comes back once the window is whole again. A helper on the same
# console (LEITMEMF_SHRINK) sets the window as conhost's edge does.
. "$(dirname "$0")/lib.sh"
: "${LEITMEMF_SHRINK:?LEITMEMF_SHRINK must name the helper that shrinks the window}"

start_pane
step "the menu, then the window 20 rows high over the 25 of the buffer"
rm -f "$WORK/run/go"
LEITMEMF=$SANDBOX run_leitmemf_with "$LEITMEMF_SHRINK" 20 "KORVANIX S/A" go "$(winepath -w "$LEITMEMF_EXE")" --printer
wait_screen "leitmemf needs a console window of at least 80x25 (now 80x20)" 60
refute_screen "KORVANIX"
# A key behind the line is dropped: it would act on a menu nobody sees.
key Escape
sleep 1
refute_screen "EXIT="
still_running

step "the window whole again: the menu"
touch "$WORK/run/go"
wait_screen "Leitura da Memoria Fiscal em arquivo." 30
refute_screen "leitmemf needs a console window"
key Escape
[ "$(wait_exit 15)" = 0 ] || fail "the program did not end with 0"
echo "PASS: $E2E_NAME"
