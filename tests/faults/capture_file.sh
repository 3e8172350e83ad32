#!/usr/bin/env bash
# capture_file.sh link|hardlink|devnull|fifo|regular: what stands at
# leitmemf.txt when a reading starts.
#   link:    a symbolic link to someone else's file;
#   hardlink: a second name of someone else's file (a shop's backup made
#            with `ln leitmemf.txt copia.txt`);
#   devnull: a symbolic link to /dev/null;
#   fifo:    a FIFO that nobody reads (opening it for writing would wait
#            for a reader forever);
#   regular: an older capture, longer than the new reading.
#
# What must hold: only a new file of the program's own is written. An older
# capture is replaced whole by the new one; so is a second name, whose other
# name keeps what it held. For anything else the operator gets the "cannot
# create" window at once, with its reason (no hang), nothing behind the
# name is touched, no editor runs, and the next key brings the main menu
# back. The program ends with 0 on ESC.
MODE=${1:-}
. "$(dirname "$0")/lib.sh"

OTHER="$WORK/someone-else.txt"
case "$MODE" in
  link)
    printf 'not the program'\''s to write\n' >"$OTHER"
    ln -s "$OTHER" "$WORK/run/leitmemf.txt"
    ;;
  hardlink)
    printf 'not the program'\''s to write\n' >"$OTHER"
    ln "$OTHER" "$WORK/run/leitmemf.txt"
    ;;
  devnull) ln -s /dev/null "$WORK/run/leitmemf.txt" ;;
  fifo) mkfifo "$WORK/run/leitmemf.txt" ;;
  regular) head -c 300000 /dev/zero | tr '\0' 'o' >"$WORK/run/leitmemf.txt" ;;
  *) fail "capture_file.sh link|hardlink|devnull|fifo|regular" ;;
esac
before=$(ls -l "$WORK/run/leitmemf.txt" | awk '{ print $1 }')

start_sim --fast --days 400 --record "$WORK/sent.bin"
start_pane
run_leitmemf
wait_screen "Leitura da Memoria Fiscal em arquivo." 10

step "a reading into a $MODE"
ask_reading 010195311296
wait_screen "ACK 00 00" 10
keys x
if [ "$MODE" = regular ] || [ "$MODE" = hardlink ]; then
  wait_file "$EDITS/copy.0" 30
  reading_from_record "$WORK/sent.bin" 3 "$WORK/first" >/dev/null
  cmp "$WORK/first" "$EDITS/copy.0" || fail "the editor was not given the new reading"
  cmp "$WORK/first" "$WORK/run/leitmemf.txt" || fail "leitmemf.txt is not the new reading alone"
  if [ "$MODE" = hardlink ]; then
    [ "$(cat "$OTHER")" = "not the program's to write" ] || fail "the other name's file was written"
    [ "$(stat -c %h "$OTHER")" = 1 ] || fail "leitmemf.txt is still a second name of the other file"
  fi
  wait_screen "Leitura da Memoria Fiscal em arquivo." 10
else
  wait_screen "Erro: nao foi possivel criar o arquivo" 10
  case "$MODE" in
    link | devnull) wait_screen "leitmemf.txt: e um link simbolico" 2 ;;
    fifo) wait_screen "leitmemf.txt: nao e um arquivo comum" 2 ;;
  esac
  wait_screen "A leitura nao foi gravada." 2
  keys k
  wait_screen "Leitura da Memoria Fiscal em arquivo." 60
  [ -e "$EDITS/args.0" ] && fail "the editor ran"
  [ "$(ls -l "$WORK/run/leitmemf.txt" | awk '{ print $1 }')" = "$before" ] ||
    fail "leitmemf.txt is not what it was: $(ls -l "$WORK/run/leitmemf.txt")"
  if [ "$MODE" = link ]; then
    [ "$(cat "$OTHER")" = "not the program's to write" ] || fail "the file behind the link was written"
  fi
fi

key Escape
code=$(wait_exit 10)
# An older capture or a second name replaced is a reading saved (0);
# anything else in the way, a reading not saved (1).
expected=1
if [ "$MODE" = regular ] || [ "$MODE" = hardlink ]; then expected=0; fi
[ "$code" = "$expected" ] || fail "exit code $code, not $expected"
finish "$MODE"
