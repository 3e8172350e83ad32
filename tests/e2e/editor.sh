#!/usr/bin/env bash
# editor.sh handoff|fallback|ctrl-c: a reading of reductions 1 to 10 from
# the built-in printer, and the editor it is handed to.
#   handoff:  "edit" gets the file's name and the terminal in its normal
#             mode, and writes on the terminal; afterwards the whole screen
#             is drawn again over it; the file ends in 1A and is what the
#             editor saw.
#   fallback: no "edit" on the user's PATH: the program's own opens the
#             user's EDITOR, which runs with the user's PATH; nothing of
#             the program's is in TMPDIR, while it runs or after.
#   ctrl-c:   a Ctrl-C while the editor runs is the editor's (it has the
#             terminal's foreground): the editor ends, the program goes on.
. "$(dirname "$0")/lib.sh"

CASE=${1:-}
MENU="[ 1 ] - Leitura da Memoria Fiscal em arquivo."

# From the main menu to the editor: a reading of reductions 1 to 10.
read_counters_one_to_ten() {
  keys 1
  wait_screen "Emissao por Data ou Contador de Reducoes? (D/C)" 5
  keys c
  wait_screen "Contador Inicial:" 5
  keys 00010010
  wait_screen "Comando Executado" 10
  key Space
}

case "$CASE" in
  handoff)
    cat >"$WORK/bin/edit" <<EOF
#!/bin/sh
stty -a >"$EDITS/stty"
cp "\$1" "$EDITS/seen"
echo "\$*" >"$EDITS/args"
echo EDITOR-WAS-HERE
sleep 0.3
EOF
    ;;
  fallback)
    if PATH=/usr/bin:/bin command -v edit >/dev/null 2>&1; then
      echo "this host has an edit command: skipped"
      exit 77
    fi
    rm -f "$WORK/bin/edit"
    mkdir -p "$WORK/tmp"
    cat >"$WORK/bin/my-editor" <<EOF
#!/bin/sh
echo "\$PATH" >"$EDITS/path"
ls -A "\$TMPDIR" >"$EDITS/tmpdir"
echo "\$*" >"$EDITS/args"
EOF
    ;;
  ctrl-c)
    cat >"$WORK/bin/edit" <<EOF
#!/bin/sh
echo started >"$EDITS/started"
sleep 10
echo survived >"$EDITS/survived"
EOF
    ;;
  *) fail "editor.sh handoff|fallback|ctrl-c" ;;
esac
chmod +x "$WORK/bin/"*

start_pane
# The user's own PATH, which holds no "edit".
[ "$CASE" = fallback ] && run_line "export PATH=/usr/bin:/bin TMPDIR='$WORK/tmp' EDITOR='$WORK/bin/my-editor'"
run_leitmemf_with --printer --com2 none --com3 none --com4 none
wait_screen "$MENU" 10
step "a reading"
read_counters_one_to_ten

case "$CASE" in
  handoff)
    wait_file "$EDITS/args" 60
    [ "$(cat "$EDITS/args")" = leitmemf.txt ] || fail "the editor was given: $(cat "$EDITS/args")"
    step "the editor's terminal, in its normal mode"
    grep -qE '(^| )icanon( |;|$)' "$EDITS/stty" || fail "the editor got no canonical input: $(cat "$EDITS/stty")"
    grep -qE '(^| )echo( |;|$)' "$EDITS/stty" || fail "the editor got no echo: $(cat "$EDITS/stty")"
    step "the screen drawn again over the editor's"
    wait_gone EDITOR-WAS-HERE 10
    wait_screen "KORVANIX S/A" 5
    wait_screen "$MENU" 5
    got="$WORK/run/leitmemf.txt"
    [ -s "$got" ] || fail "the capture file is empty"
    [ "$(tail -c 1 "$got" | od -An -tx1 | tr -d ' ')" = 1a ] || fail "the capture file does not end in 1A"
    cmp "$got" "$EDITS/seen" || fail "the editor saw another file"
    ;;
  fallback)
    wait_file "$EDITS/args" 60
    [ "$(cat "$EDITS/args")" = leitmemf.txt ] || fail "the editor was given: $(cat "$EDITS/args")"
    wait_screen "$MENU" 10
    [ -s "$EDITS/tmpdir" ] && fail "in TMPDIR while the editor ran: $(cat "$EDITS/tmpdir")"
    [ "$(cat "$EDITS/path")" = /usr/bin:/bin ] || fail "the editor ran with PATH $(cat "$EDITS/path")"
    ;;
  ctrl-c)
    wait_file "$EDITS/started" 60
    sleep 0.1
    # The terminal is in its normal mode: a signal to its foreground.
    key C-c
    wait_screen "$MENU" 10
    still_running
    [ -e "$EDITS/survived" ] && fail "the editor did not get the Ctrl-C"
    ;;
esac
key Escape
code=$(wait_exit 10)
[ "$code" = 0 ] || fail "exit status $code"
if [ "$CASE" = fallback ]; then
  leftover=$(ls -A "$WORK/tmp")
  [ -z "$leftover" ] || fail "left behind in TMPDIR: $leftover"
fi
echo "PASS: $E2E_NAME $CASE"
