#!/usr/bin/env bash
# editor_missing.sh none|unknown|loop|named: no "edit" on the PATH, so the
# program's fallback looks for the user's editor, and
#   none:    there is none: no VISUAL or EDITOR, no default editor;
#   unknown: EDITOR names a command that is not there;
#   loop:    EDITOR leads back to "edit" through another command ("env
#            edit"), and there is no default editor to fall back on;
#   named:   EDITOR is "edit -x", and the default editor ("editor") runs and
#            exits with status 1.
#
# What must hold: where nothing could be opened, a window says so and names
# the file, and a key returns to the menu; the file is the reading; nothing
# runs on by itself (the fallback never starts itself again). An editor
# variable that names "edit" is passed over for the default editor, and an
# editor that ran and failed is no error: no window, the menu at once.
. "$(dirname "$0")/lib.sh"

MODE=${1:-}
rm -f "$WORK/bin/edit"
# The PATH holds no default editor and no "edit": only env, for "env edit".
mkdir -p "$WORK/only"
ln -s "$(command -v env)" "$WORK/only/env"
case "$MODE" in
  none) editor= ;;
  unknown) editor=no-such-editor ;;
  loop) editor="env edit" ;;
  named)
    editor="edit -x"
    cat >"$WORK/only/editor" <<EOF
#!/bin/sh
echo "\$@" >"$EDITS/args.0"
exit 1
EOF
    chmod +x "$WORK/only/editor"
    ;;
  *) fail "editor_missing.sh none|unknown|loop|named" ;;
esac
make_launcher "$WORK/launch" "PATH='$WORK/only'" "unset VISUAL" "export PATH EDITOR='$editor'" \
  "[ -n \"\$EDITOR\" ] || unset EDITOR"

start_sim --fast --days 60 --record "$WORK/sent.bin"
start_pane
pane_terminal "$WORK/tty"
run_leitmemf_on "$PTY" "$WORK/launch"
wait_screen "Leitura da Memoria Fiscal em arquivo." 10

step "a reading with $MODE for an editor"
ask_reading 020195280295
wait_screen "Comando Executado" 10
keys x
if [ "$MODE" = named ]; then
  wait_file "$EDITS/args.0" 30
  [ "$(cat "$EDITS/args.0")" = leitmemf.txt ] || fail "the default editor was given: $(cat "$EDITS/args.0")"
  wait_screen "Leitura da Memoria Fiscal em arquivo." 10
  refute_screen "Erro: nao foi possivel abrir o editor"
else
  wait_screen "Erro: nao foi possivel abrir o editor" 30
  wait_screen "O arquivo leitmemf.txt foi gravado." 2
  wait_screen "Pressione uma tecla." 2
  keys k
  wait_gone "Erro: nao foi possivel abrir o editor" 5
  wait_screen "Leitura da Memoria Fiscal em arquivo." 5
fi
reading_from_record "$WORK/sent.bin" 3 "$WORK/expected" >/dev/null
cmp "$WORK/expected" "$WORK/run/leitmemf.txt" || fail "the capture file is not the reading"
# Nothing of the editor's is left running.
leftover=$(pgrep -s "$(ps -o sid= -p "$(leitmemf_pid)" | tr -d ' ')" -f '/edit ' || true)
[ -z "$leftover" ] || fail "the fallback still runs: $leftover"

menu_answers
key Escape
code=$(wait_exit 10)
[ "$code" = 0 ] || fail "exit status $code"
terminal_restored "$WORK/tty"
finish "$MODE"
