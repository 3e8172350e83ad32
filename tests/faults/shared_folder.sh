#!/usr/bin/env bash
# shared_folder.sh sticky|group|reader|refused|record: a reading (--read) run as
# root in a folder other users can write, against what the user nobody put
# there.
#   sticky:  a folder like /tmp (1777): leitmemf.txt and an --output file
#            made by nobody beforehand, leitmemf.txt with a hard-link
#            backup (`ln leitmemf.txt copia.txt`);
#   group:   a folder of a shop's group (2775, no sticky bit), the same;
#   reader:  nobody only reads leitmemf.txt, and holds a shared lock on it
#            (`flock -s leitmemf.txt sleep`) all the while;
#   refused: names that cannot take a reading, each given as --output (and
#            leitmemf.txt itself a link): a missing folder, a symbolic
#            link, a FIFO, a device, a folder, a read-only folder and one
#            that may not be entered (as nobody), another user's file in a
#            sticky folder (as nobody);
#   record:  ecfsim --record run as root onto what nobody put in a sticky
#            folder: a symbolic link to root's file of mode 600, a FIFO,
#            nobody's own file.
#
# What must hold: a reading is only ever written to a new file of root's,
# which the name then takes; nobody's file keeps what it held and stays
# nobody's, and nobody cannot change the reading. A reader holds nothing
# off. A name that cannot take a reading is refused with its reason before
# anything is opened: status 1, and the printer never asked (ecfsim's
# record is empty). ecfsim's record follows the same rules.
MODE=${1:-}
. "$(dirname "$0")/lib.sh"

[ "$(id -u)" -eq 0 ] || { echo "needs root, to give files to nobody: skipped"; exit 77; }
command -v setpriv >/dev/null || { echo "setpriv is not installed: skipped"; exit 77; }
NOBODY=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
chmod 755 "$WORK"

# reading ARGS...: leitmemf --read from the folder, as `AS` (root unless
# set); its status in $CODE, standard error in $WORK/err.
AS=()
reading() {
  (cd "$DIR" && timeout -s KILL 60 "${AS[@]}" "$LEITMEMF" --com1 "$PTY" --com2 none --com3 none --com4 none \
    --read counters 0001 0003 "$@" <&- >"$WORK/stdout" 2>"$WORK/err")
  CODE=$?
}
said() { grep -qF -- "$1" "$WORK/err" || fail "standard error does not say '$1': $(cat "$WORK/err")"; }
owner() { stat -c %u "$1"; }

case "$MODE" in
sticky | group)
  DIR=$WORK/shared
  mkdir "$DIR"
  if [ "$MODE" = sticky ]; then chmod 1777 "$DIR"; else chgrp nogroup "$DIR" 2>/dev/null; chmod 2775 "$DIR"; fi
  # In the group folder nobody makes its files as a member of the group.
  [ "$MODE" = group ] && chmod 2777 "$DIR"
  "${NOBODY[@]}" sh -c "cd '$DIR' && echo theirs >leitmemf.txt && ln leitmemf.txt copia.txt && echo theirs >out.txt"
  [ "$MODE" = group ] && chmod 2775 "$DIR"
  start_sim --fast --days 60 --record "$WORK/sent.bin"
  for file in leitmemf.txt out.txt; do
    step "into nobody's $file in a $MODE folder"
    from=$(file_size "$WORK/sent.bin")
    if [ "$file" = out.txt ]; then reading --output out.txt; else reading; fi
    [ "$CODE" = 0 ] || fail "status $CODE: $(cat "$WORK/err")"
    # The detection's reply, then the reading's.
    reading_from_record "$WORK/sent.bin" "$((from + 3))" "$WORK/expected" >/dev/null
    cmp "$WORK/expected" "$DIR/$file" || fail "$file is not the reading"
    [ "$(owner "$DIR/$file")" = 0 ] || fail "$file is still nobody's: $(ls -l "$DIR/$file")"
    "${NOBODY[@]}" sh -c "echo changed >>'$DIR/$file'" 2>/dev/null && fail "nobody could change the reading"
  done
  [ "$(cat "$DIR/copia.txt")" = theirs ] || fail "the backup was written: $(head -c 80 "$DIR/copia.txt")"
  [ "$(owner "$DIR/copia.txt")" = 65534 ] || fail "the backup changed hands"
  leftover=$(ls -A "$DIR" | grep -vxE 'leitmemf.txt|copia.txt|out.txt' || true)
  [ -z "$leftover" ] || fail "left in the folder: $leftover"
  ;;

reader)
  DIR=$WORK/shared
  mkdir "$DIR"
  chmod 755 "$DIR"
  echo "an earlier reading" >"$DIR/leitmemf.txt"
  chmod 644 "$DIR/leitmemf.txt"
  # The lock is the sleep's own descriptor, so it goes with its id.
  "${NOBODY[@]}" sh -c 'exec 3<"$1" && flock -s 3 && exec sleep 60' sh "$DIR/leitmemf.txt" &
  holder=$!
  FAULTS_ON_EXIT+=("kill $holder 2>/dev/null")
  for _ in $(seq 50); do
    grep -q "$(stat -c %i "$DIR/leitmemf.txt")" /proc/locks && break
    sleep 0.1
  done
  grep -q "FLOCK.*READ.*:$(stat -c %i "$DIR/leitmemf.txt") " /proc/locks || fail "the reader holds no lock"
  start_sim --fast --days 60 --record "$WORK/sent.bin"
  step "a reading while nobody holds a shared lock on leitmemf.txt"
  reading
  [ "$CODE" = 0 ] || fail "status $CODE: $(cat "$WORK/err")"
  reading_from_record "$WORK/sent.bin" 3 "$WORK/expected" >/dev/null
  cmp "$WORK/expected" "$DIR/leitmemf.txt" || fail "leitmemf.txt is not the reading"
  kill "$holder" 2>/dev/null
  ;;

refused)
  start_sim --fast --days 60 --record "$WORK/sent.bin"
  DIR=$WORK/run
  chmod 755 "$DIR"
  echo theirs >"$WORK/theirs.txt"
  ln -s "$WORK/theirs.txt" "$DIR/link.txt"
  mkfifo "$DIR/fifo.txt"
  mkdir "$DIR/folder" "$DIR/readonly" "$DIR/closed" "$DIR/sticky"
  chmod 555 "$DIR/readonly"
  chmod 700 "$DIR/closed"
  chmod 1777 "$DIR/sticky"
  echo "root's" >"$DIR/sticky/root.txt"
  chmod 666 "$DIR/sticky/root.txt" "$PTY"
  # The name|who|what standard error says.
  while IFS='|' read -r name who why; do
    step "$name as $who: $why"
    AS=()
    [ "$who" = nobody ] && AS=("${NOBODY[@]}")
    if [ "$name" = - ]; then
      ln -sf "$WORK/theirs.txt" "$DIR/leitmemf.txt"
      reading
      name=leitmemf.txt
    else
      reading --output "$name"
    fi
    [ "$CODE" = 1 ] || fail "status $CODE: $(cat "$WORK/err")"
    said "leitmemf: $name: $why: refused"
    [ "$(grep -c . "$WORK/err")" = 1 ] || fail "more than its line: $(cat "$WORK/err")"
    [ -s "$WORK/sent.bin" ] && fail "the printer was asked: $(od -An -tx1 "$WORK/sent.bin" | head -2)"
    [ "$(cat "$WORK/theirs.txt")" = theirs ] || fail "the link's file was written"
  done <<'EOF'
missing/leitmemf.txt|root|its folder does not exist
link.txt|root|is a symbolic link
-|root|is a symbolic link
fifo.txt|root|is not a plain file (a FIFO, a device or a socket)
folder|root|is a folder
/dev/null|root|is not a plain file (a FIFO, a device or a socket)
readonly/leitmemf.txt|nobody|its folder may not be written (permission denied)
closed/leitmemf.txt|nobody|its folder may not be written (permission denied)
sticky/root.txt|nobody|is another user's file, in a folder that keeps it from being replaced
EOF
  [ "$(cat "$DIR/sticky/root.txt")" = "root's" ] || fail "root's file was written"
  ;;

record)
  DIR=$WORK/shared
  mkdir "$DIR"
  chmod 1777 "$DIR"
  printf "root's secret" >"$WORK/secret"
  chmod 600 "$WORK/secret"
  "${NOBODY[@]}" sh -c "cd '$DIR' && ln -s '$WORK/secret' link.bin && mkfifo fifo.bin && echo theirs >theirs.bin"
  for name in link.bin fifo.bin; do
    step "ecfsim --record onto nobody's $name: refused, nothing behind it touched"
    timeout -s KILL 10 "$ECFSIM" --fast --record "$DIR/$name" >"$WORK/sim.out" 2>"$WORK/sim.err" </dev/null
    code=$?
    [ "$code" = 1 ] || fail "status $code: $(cat "$WORK/sim.err")"
    grep -qF "ecfsim: $DIR/$name: " "$WORK/sim.err" || fail "no line naming the file: $(cat "$WORK/sim.err")"
    [ "$(cat "$WORK/secret")" = "root's secret" ] || fail "the link's file was written"
  done
  [ -L "$DIR/link.bin" ] && [ -p "$DIR/fifo.bin" ] || fail "the link or the FIFO was touched"
  step "ecfsim --record onto nobody's file: a new file of root's in its place"
  start_sim --fast --record "$DIR/theirs.bin"
  [ "$(owner "$DIR/theirs.bin")" = 0 ] || fail "the record is still nobody's: $(ls -l "$DIR/theirs.bin")"
  [ -s "$DIR/theirs.bin" ] && fail "the record holds what nobody wrote"
  ;;

*) fail "shared_folder.sh sticky|group|reader|refused|record" ;;
esac
finish "$MODE"
