#!/usr/bin/env bash
# leitmemf.exe with its standard output or input not the console (a pipe, a
# file, mintty's pipes): it works on the console all the same, reached by
# its name, and a reading goes as ever; the redirected output gets nothing.
# A process with no console at all (wine gives none to one whose standard
# handles are none of them a terminal) is told so in one line on standard
# error and ends with 1, but for what is answered at once (--version,
# --help, --list-ports, a wrong option), written where it always is.
. "$(dirname "$0")/lib.sh"

needs="leitmemf: a Windows console is needed: start it in a console window (cmd, PowerShell)"

# no_console NAME ARGS...: leitmemf.exe with no terminal at all; its
# output, errors and status land in $WORK/NAME.{out,err,status}.
no_console() {
  local name=$1
  shift
  "$SANDBOX" "$LEITMEMF_EXE" "$@" </dev/null >"$WORK/$name.out" 2>"$WORK/$name.err"
  echo $? >"$WORK/$name.status"
  tr -d '\r' <"$WORK/$name.out" >"$WORK/$name.out.lf" && mv "$WORK/$name.out.lf" "$WORK/$name.out"
  tr -d '\r' <"$WORK/$name.err" >"$WORK/$name.err.lf" && mv "$WORK/$name.err.lf" "$WORK/$name.err"
}

step "no console: one line, and status 1"
no_console start --printer
[ "$(cat "$WORK/start.status")" = 1 ] || fail "status $(cat "$WORK/start.status"), not 1"
[ "$(cat "$WORK/start.err")" = "$needs" ] || fail "standard error holds: $(cat "$WORK/start.err")"
[ ! -s "$WORK/start.out" ] || fail "standard output holds: $(cat "$WORK/start.out")"
[ ! -e "$WORK/leitmemf.txt" ] || fail "a leitmemf.txt was made"

step "no console: what is answered at once is answered as ever"
no_console version --version
[ "$(cat "$WORK/version.status")" = 0 ] && grep -q "^leitmemf " "$WORK/version.out" && [ ! -s "$WORK/version.err" ] ||
  fail "--version: $(cat "$WORK/version.status"), out: $(cat "$WORK/version.out"), err: $(cat "$WORK/version.err")"
no_console help --help
[ "$(cat "$WORK/help.status")" = 0 ] && grep -q "^Usage: leitmemf" "$WORK/help.out" || fail "--help: $(cat "$WORK/help.out")"
no_console list --list-ports
[ "$(cat "$WORK/list.status")" = 0 ] && [ -s "$WORK/list.out" ] && [ ! -s "$WORK/list.err" ] ||
  fail "--list-ports: $(cat "$WORK/list.status"), out: $(cat "$WORK/list.out"), err: $(cat "$WORK/list.err")"
no_console wrong --no-such-option
[ "$(cat "$WORK/wrong.status")" != 0 ] && grep -q -- "--no-such-option" "$WORK/wrong.err" &&
  ! grep -qF "$needs" "$WORK/wrong.err" || fail "a wrong option: $(cat "$WORK/wrong.status"), $(cat "$WORK/wrong.err")"

start_pane

# in_pane REDIRECTIONS: leitmemf.exe --printer in the pane with its
# standard handles redirected as the shell's REDIRECTIONS say.
in_pane() {
  rm -f "$WORK/leitmemf.pid"
  run_line "sh -c 'echo \$\$ >\"$WORK/leitmemf.pid\"; exec \"$SANDBOX\" \"$LEITMEMF_EXE\" --printer' $1; echo EXIT=\$?"
}

step "standard output to a file: the menu on the console, and a reading"
in_pane ">'$WORK/out.txt'"
wait_screen "Leitura da Memoria Fiscal em arquivo." 60
ask_reading 020195280295 d
wait_screen "Comando Executado" 20
keys x
wait_file "$EDITS/win-copy" 30
[ "$(tr -d '\r ' <"$EDITS/win-args")" = "leitmemf.txt" ] || fail "the editor was given $(cat "$EDITS/win-args")"
cmp "$EDITS/win-copy" "$WORK/run/leitmemf.txt" || fail "the editor did not get leitmemf.txt"
[ "$(file_size "$WORK/run/leitmemf.txt")" -gt 100 ] || fail "leitmemf.txt holds $(file_size "$WORK/run/leitmemf.txt") bytes"
wait_screen "Leitura da Memoria Fiscal em arquivo." 20
key Escape
[ "$(wait_exit 15)" = 0 ] || fail "the program did not end with 0"
[ ! -s "$WORK/out.txt" ] || fail "standard output got: $(head -c 200 "$WORK/out.txt" | od -c | head -5)"

# Wine's console takes its keys from the terminal only where standard input
# is that terminal (a Windows console has its keyboard whatever standard
# input is): here only the screen can be shown.
step "standard input from /dev/null and output to a pipe: the menu on the console"
run_line clear
rm -f "$WORK/run/leitmemf.txt"
in_pane "</dev/null | cat >'$WORK/piped.txt'"
wait_screen "Leitura da Memoria Fiscal em arquivo." 60
refute_screen "$needs"
still_running
echo "PASS: $E2E_NAME"
