#!/usr/bin/env bash
# ends.sh closed|no-device|dumb: the program's end, or its refusal to
# start, in a terminal.
#   closed:    the terminal goes away under the program (its tmux server
#              ends): the program ends too, not left spinning on it.
#   no-device: COM1 named as a device that cannot be opened: one line names
#              the port and the device, before any screen; exit status 1.
#   dumb:      a terminal that cannot place the cursor would show nothing
#              of the screen: refused in one line, exit status 1.
. "$(dirname "$0")/lib.sh"

CASE=${1:-}
start_pane
case "$CASE" in
  closed)
    run_leitmemf_with --printer --com2 none --com3 none --com4 none
    wait_screen "Leitura da Memoria Fiscal em arquivo." 10
    pid=$(leitmemf_pid)
    tmux -L "$SOCKET" kill-server
    for i in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && fail "the program still runs 5 s after its terminal went away"
    ;;
  no-device)
    run_leitmemf_with --com1 /nonexistent/tty --com2 none --com3 none --com4 none
    code=$(wait_exit 10)
    [ "$code" = 1 ] || fail "exit status $code"
    # The line typed into the shell names the device too: the program's own
    # line is the one that starts with its name.
    screen | grep -q '^leitmemf: COM1: .*/nonexistent/tty' || fail "no line names COM1 and its device"
    refute_screen "Leitura da Memoria Fiscal em arquivo."
    ;;
  dumb)
    run_line "export TERM=dumb"
    run_leitmemf_with --printer --com2 none --com3 none --com4 none
    code=$(wait_exit 10)
    [ "$code" = 1 ] || fail "exit status $code"
    wait_screen "leitmemf: terminal type 'dumb' cannot place the cursor" 1
    ;;
  *) fail "ends.sh closed|no-device|dumb" ;;
esac
echo "PASS: $E2E_NAME $CASE"
