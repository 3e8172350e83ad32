#!/usr/bin/env bash
# editor_group.sh wait|term: "edit" is a wrapper that starts the editor in
# the background and ends at once, leaving the editor in its process group.
#   wait: the editor ends by itself a second later.
#   term: the editor stays until it is signalled; the program gets SIGTERM.
#
# What must hold: the program waits for the whole group, not for the
# wrapper alone: the menu comes back only once the editor has ended (wait);
# a SIGTERM to the program ends the editor too, and the program with 143
# (term). The terminal is as it was before.
. "$(dirname "$0")/lib.sh"

MODE=${1:-}
case "$MODE" in
  wait) body="sleep 1; echo ended >'$EDITS/ended'" ;;
  term) body="trap 'echo ended >\"$EDITS/ended\"; exit 0' TERM; while :; do sleep 0.05; done" ;;
  *) fail "editor_group.sh wait|term" ;;
esac
cat >"$WORK/bin/edit" <<EOF
#!/bin/sh
sh -c "echo \\\$\\\$ >'$EDITS/pid'; $body" &
exit 0
EOF
chmod +x "$WORK/bin/edit"

start_sim --fast --days 60 --record "$WORK/sent.bin"
start_pane
pane_terminal "$WORK/tty"
run_leitmemf_on "$PTY"
wait_screen "Leitura da Memoria Fiscal em arquivo." 10

step "a reading, and the editor left running by its wrapper"
ask_reading 020195280295
wait_screen "Comando Executado" 10
keys x
wait_file "$EDITS/pid" 30
editor=$(cat "$EDITS/pid")

case "$MODE" in
  wait)
    wait_screen "Leitura da Memoria Fiscal em arquivo." 10
    [ -e "$EDITS/ended" ] || fail "the menu came back while the editor still ran"
    key Escape
    expected=0
    ;;
  term)
    sleep 0.5
    still_running
    refute_screen "Leitura da Memoria Fiscal em arquivo."
    kill -TERM "$(leitmemf_pid)"
    expected=143
    ;;
esac
code=$(wait_exit 10)
[ "$code" = "$expected" ] || fail "exit status $code, not $expected"
[ -e "$EDITS/ended" ] || fail "the editor was not ended with the program"
for i in $(seq 50); do
  kill -0 "$editor" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$editor" 2>/dev/null && fail "the editor still runs"
terminal_restored "$WORK/tty"
finish "$MODE"
