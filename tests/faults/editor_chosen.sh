#!/usr/bin/env bash
# editor_chosen.sh noexec|colon|foreign|spaced|planted: no "edit" on the
# PATH, the user's EDITOR set, and
#   noexec:  TMPDIR is a tmpfs mounted noexec (in a mount namespace of the
#            row's own);
#   colon:   TMPDIR holds a ':' ("$WORK/evil:x"), and "$WORK/evil/edit" is
#            someone's program;
#   foreign: TMPDIR belongs to another user and anyone may write it (no
#            sticky bit);
#   spaced:  EDITOR is a quoted path with a space, and an option:
#            '"$WORK/My Editor/ed" --wait';
#   planted: the PATH ends in an empty entry, and the working directory
#            holds an "edit" of someone else's.
#
# What must hold: the user's editor, and nothing else, opens the reading
# (with the option, where one is given); nothing of the program's is made
# in TMPDIR; nothing planted runs; the menu comes back and ESC ends with 0.
MODE=${1:-}
. "$(dirname "$0")/namespace.sh"
[ "$MODE" = noexec ] && in_own_mount_namespace "$0" "$@"
. "$(dirname "$0")/lib.sh"

rm -f "$WORK/bin/edit"
# The user's editor: records its arguments, one a line, and a copy of the
# file; it is found by its name on the PATH, or by its path.
editor_at() {
  mkdir -p "$(dirname "$1")"
  cat >"$1" <<EOF
#!/bin/sh
printf '%s\n' "\$@" >"$EDITS/args.0"
ls -A "\$TMPDIR" >"$EDITS/tmpdir.0"
cp "\$2" "$EDITS/copy.0" 2>/dev/null || cp "\$1" "$EDITS/copy.0"
EOF
  chmod +x "$1"
}
# What someone planted: it leaves a mark when it runs.
planted_at() {
  mkdir -p "$(dirname "$1")"
  # shellcheck disable=SC2016
  printf '#!/bin/sh\necho "$0" >>"%s"\n' "$EDITS/planted" >"$1"
  chmod +x "$1"
}

tmpdir="$WORK/tmp"
editor="my-editor --wait"
path_suffix=
mkdir -p "$tmpdir"
editor_at "$WORK/bin/my-editor"
case "$MODE" in
  noexec)
    mount -t tmpfs -o noexec,mode=700 tmpfs "$tmpdir" 2>/dev/null || { echo "cannot mount a tmpfs here: skipped"; exit 77; }
    ;;
  colon)
    planted_at "$WORK/evil/edit"
    tmpdir="$WORK/evil:x"
    mkdir -p "$tmpdir"
    ;;
  foreign)
    chown 65534:65534 "$tmpdir" 2>/dev/null || { echo "cannot give a directory to another user here: skipped"; exit 77; }
    chmod 0777 "$tmpdir"
    ;;
  spaced)
    editor_at "$WORK/My Editor/ed"
    editor="\"$WORK/My Editor/ed\" --wait"
    ;;
  planted)
    planted_at "$WORK/run/edit"
    path_suffix=":"
    ;;
  *) fail "editor_chosen.sh noexec|colon|foreign|spaced|planted" ;;
esac
printf '%s' "$editor" >"$WORK/editor"
make_launcher "$WORK/launch" "unset VISUAL" "EDITOR=\$(cat '$WORK/editor')" \
  "export EDITOR TMPDIR='$tmpdir' PATH=\"\$PATH$path_suffix\""

start_sim --fast --days 60 --record "$WORK/sent.bin"
start_pane
run_leitmemf_on "$PTY" "$WORK/launch"
wait_screen "Leitura da Memoria Fiscal em arquivo." 10

step "a reading, with TMPDIR '$tmpdir' and EDITOR '$editor'"
ask_reading 020195280295
wait_screen "Comando Executado" 10
keys x
wait_screen "Leitura da Memoria Fiscal em arquivo." 30
refute_screen "Erro: nao foi possivel abrir o editor"
[ -e "$EDITS/planted" ] && fail "a planted program ran: $(cat "$EDITS/planted")"
[ -e "$EDITS/args.0" ] || fail "the user's editor did not run"
printf -- '--wait\nleitmemf.txt\n' | cmp - "$EDITS/args.0" || fail "the editor was given: $(cat "$EDITS/args.0")"
[ -s "$EDITS/tmpdir.0" ] && fail "made in TMPDIR while the editor ran: $(cat "$EDITS/tmpdir.0")"
reading_from_record "$WORK/sent.bin" 3 "$WORK/expected" >/dev/null
cmp "$WORK/expected" "$EDITS/copy.0" || fail "the editor did not get the reading"

key Escape
code=$(wait_exit 10)
[ "$code" = 0 ] || fail "exit status $code"
leftover=$(ls -A "$tmpdir")
[ -z "$leftover" ] || fail "made in TMPDIR: $leftover"
finish "$MODE"
