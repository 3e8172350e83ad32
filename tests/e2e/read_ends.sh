#!/usr/bin/env bash
# How a reading with nobody at the keyboard (--read) ends, against ecfsim,
# and what a script and a closed terminal expect of it. One case a run:
#   signals      SIGTERM and SIGINT during a capture: 143 and 130, one line
#                naming the signal and the bytes the file holds, which are
#                the reading's first bytes, every one counted; a SIGINT the
#                program was started with ignored stays ignored
#   write_fails  a file-size limit (ulimit -f) reached: 1, the line says the
#                write failed and what the file holds
#   disk_full    the same on a full tmpfs, in a mount namespace of its own
#   all_status   --status FF FF: every message of the status table said
#   nohup        under nohup, the terminal closed (the tmux server killed)
#                in the middle of the capture: the reading whole, 0
#   closed_fds   2>&-, and 0<&- 1>&- 2>&-: the printer's line carries none
#                of the transcript (the simulator sent nothing beyond its
#                two replies), the reading whole, 0
#   kill9        a printer that pauses after 1000 bytes: the 1000 bytes are
#                on the disk during the pause, and after a kill -9
#   line_died    the printer gone after the detection: the transmit wait is
#                bounded by --wait, 3, the earlier file unchanged
#   committed    a reading is on the disk itself (fsync on its file, under
#                strace) before the program says it is saved
CASE=${1:?a case}
if [ "$CASE" = disk_full ]; then
  . "$(dirname "$0")/../faults/namespace.sh"
  in_own_mount_namespace "$0" "$@"
fi
. "$(dirname "$0")/lib.sh"

# read_in_background OUT ARGS...: leitmemf --read on COM1 = the simulator,
# from the run directory, standard input closed, standard error into
# $WORK/err; its pid in $PID. ENV (words for env) comes first.
read_in_background() {
  local out=$1
  shift
  (cd "$WORK/run" && exec env ${ENV:-} "$LEITMEMF" --com1 "$PTY" --com2 none --com3 none --com4 none \
    --read counters 0001 0400 --output "$out" "$@" <&- 2>"$WORK/err") &
  PID=$!
}
said() { grep -qF -- "$1" "$WORK/err" || fail "standard error does not say '$1': $(cat "$WORK/err")"; }
# The last count the progress line gave.
counted() { sed -n 's/.*receiving: \([0-9]*\) bytes.*/\1/p' "$WORK/err" | tail -1; }
wait_said() {
  local i
  for i in $(seq $((${2:-10} * 20))); do
    grep -qF -- "$1" "$WORK/err" 2>/dev/null && return 0
    sleep 0.05
  done
  fail "standard error did not say '$1': $(cat "$WORK/err")"
}
# cut_at_signal CODE NAME: the run ended with CODE, its last line naming the
# signal NAME and the size of cut.txt, which holds the reading's first bytes.
cut_at_signal() {
  local code=$1 name=$2 status
  wait "$PID"
  status=$?
  [ "$status" = "$code" ] || fail "status $status, not $code: $(cat "$WORK/err")"
  local size
  size=$(file_size "$WORK/run/cut.txt")
  [ "$size" -gt 0 ] || fail "nothing was written"
  said "leitmemf: ended by $name: cut.txt is incomplete: it holds $size bytes"
  # Every byte counted is in the file, and nothing more: the count shown
  # includes no end byte, so it is the file's size where the count was
  # given last, and the file is the reading's first bytes.
  [ "$(counted)" -le "$size" ] || fail "$(counted) bytes counted, $size in the file"
  tail -c +7 "$WORK/sent.bin" | head -c "$size" | cmp - "$WORK/run/cut.txt" ||
    fail "the file is not the start of the reading"
}

case $CASE in
signals)
  for ending in "TERM 143" "INT 130"; do
    read -r name code <<<"$ending"
    step "SIG$name during the capture: $code"
    start_sim --days 400 --record "$WORK/sent.bin"
    ENV="--default-signal=INT" read_in_background cut.txt
    wait_said "receiving: " 20
    sleep 1
    kill -"$name" "$PID"
    cut_at_signal "$code" "SIG$name"
    kill "$SIM_PID"; wait "$SIM_PID" 2>/dev/null
  done

  step "a SIGINT ignored from the start (a script's background job) stays ignored"
  start_sim --days 400 --record "$WORK/sent.bin"
  ENV="--ignore-signal=INT" read_in_background cut.txt
  wait_said "receiving: " 20
  kill -INT "$PID"
  sleep 1
  kill -0 "$PID" 2>/dev/null || fail "an ignored SIGINT ended it: $(cat "$WORK/err")"
  kill -TERM "$PID"
  cut_at_signal 143 SIGTERM
  ;;

write_fails)
  start_sim --fast --days 400
  (cd "$WORK/run" && ulimit -f 2 && exec "$LEITMEMF" --com1 "$PTY" --com2 none --com3 none --com4 none \
    --read counters 0001 0400 --output small.txt <&- 2>"$WORK/err")
  status=$?
  [ "$status" = 1 ] || fail "status $status, not 1: $(cat "$WORK/err")"
  said "leitmemf: Erro de gravacao"
  said "leitmemf: small.txt is incomplete: a write failed: it holds 2048 bytes"
  [ "$(file_size "$WORK/run/small.txt")" = 2048 ] || fail "the file holds $(file_size "$WORK/run/small.txt") bytes"
  ;;

disk_full)
  mount -t tmpfs -o size=8k tmpfs "$WORK/run" 2>/dev/null || {
    echo "cannot mount a tmpfs here: skipped"
    exit 77
  }
  start_sim --fast --days 400
  (cd "$WORK/run" && exec "$LEITMEMF" --com1 "$PTY" --com2 none --com3 none --com4 none \
    --read counters 0001 0400 <&- 2>"$WORK/err")
  status=$?
  umount -l "$WORK/run"
  [ "$status" = 1 ] || fail "status $status, not 1: $(cat "$WORK/err")"
  said "leitmemf: leitmemf.txt is incomplete: a write failed: it holds "
  ;;

all_status)
  start_sim --fast --days 60 --status FF FF
  (cd "$WORK/run" && exec "$LEITMEMF" --com1 "$PTY" --com2 none --com3 none --com4 none \
    --read counters 0001 0010 <&- 2>"$WORK/err")
  said_every_status_message "$WORK/err"
  ;;

nohup)
  # About 8 s at 9600 baud; the terminal goes 2 s into it.
  start_sim --size 8000 --record "$WORK/sent.bin"
  start_pane
  cat >"$WORK/nohup_read.sh" <<END
cd '$WORK/run'
'$LEITMEMF' --com1 '$PTY' --com2 none --com3 none --com4 none --read counters 0001 0010 --output whole.txt 2>'$WORK/err'
echo \$? >'$WORK/status'
END
  run_line "nohup sh '$WORK/nohup_read.sh' </dev/null >/dev/null 2>&1 &"
  wait_said "receiving: " 20
  sleep 2
  tmux -L "$SOCKET" kill-server
  wait_file "$WORK/status" 30
  [ "$(cat "$WORK/status")" = 0 ] || fail "status $(cat "$WORK/status"), not 0: $(cat "$WORK/err")"
  reading_from_record "$WORK/sent.bin" 3 "$WORK/expected" >/dev/null
  cmp "$WORK/expected" "$WORK/run/whole.txt" || fail "the reading is not whole"
  ;;

closed_fds)
  for closing in "2>&-" "0<&- 1>&- 2>&-"; do
    step "$closing"
    # About 3 s at 9600 baud.
    start_sim --size 3000 --record "$WORK/sent.bin"
    rm -f "$WORK/run/whole.txt"
    (cd "$WORK/run" && eval "exec '$LEITMEMF' --com1 '$PTY' --com2 none --com3 none --com4 none --read counters 0001 0010 --output whole.txt $closing") &
    PID=$!
    sleep 1
    # Each closed one is /dev/null; the device, the file and the program's
    # own pipe took other numbers.
    for fd in 0 1 2; do
      case "$closing" in *"$fd<&-"* | *"$fd>&-"*) ;; *) continue ;; esac
      [ "$(readlink "/proc/$PID/fd/$fd")" = /dev/null ] || fail "$closing: descriptor $fd is $(readlink "/proc/$PID/fd/$fd")"
    done
    wait "$PID"
    status=$?
    [ "$status" = 0 ] || fail "$closing: status $status, not 0"
    # The detection's reply, then the reading's: nothing more was sent, as
    # an answer to bytes that were not a frame would be.
    end=$(reading_from_record "$WORK/sent.bin" 3 "$WORK/expected")
    cmp "$WORK/expected" "$WORK/run/whole.txt" || fail "$closing: the reading is not whole"
    kill "$SIM_PID"; wait "$SIM_PID" 2>/dev/null
    [ "$(file_size "$WORK/sent.bin")" = "$end" ] || fail "$closing: the printer sent $(file_size "$WORK/sent.bin") bytes, not $end"
  done
  ;;

kill9)
  start_sim --days 60 --pause-after 1000 --pause-for 20000
  printf 'a leitura anterior\032' >"$WORK/run/paused.txt"
  read_in_background paused.txt
  # About 1 s at 9600 baud, then the pause: what came is written out as soon
  # as the line is quiet, not when a buffer fills.
  for i in $(seq 100); do
    [ "$(file_size "$WORK/run/paused.txt")" = 1000 ] && break
    sleep 0.05
  done
  [ "$(file_size "$WORK/run/paused.txt")" = 1000 ] || fail "the file holds $(file_size "$WORK/run/paused.txt") bytes during the pause"
  kill -KILL "$PID"
  wait "$PID" 2>/dev/null
  [ "$(file_size "$WORK/run/paused.txt")" = 1000 ] || fail "the file holds $(file_size "$WORK/run/paused.txt") bytes after kill -9"
  ;;

line_died)
  # The printer goes as soon as it has answered the detection: the program
  # empties the line for 100 ms and more before it sends the reading's
  # command, which then finds no line to take it.
  start_sim --fast --days 60 --record "$WORK/sent.bin"
  printf 'a leitura anterior\032' >"$WORK/run/kept.txt"
  SECONDS=0
  read_in_background kept.txt --wait 3
  for i in $(seq 1000); do
    [ "$(file_size "$WORK/sent.bin")" -ge 3 ] && break
    sleep 0.005
  done
  kill -TERM "$SIM_PID"
  wait "$PID"
  status=$?
  [ "$status" = 3 ] || fail "status $status, not 3: $(cat "$WORK/err")"
  [ "$SECONDS" -lt 20 ] || fail "it took $SECONDS s"
  said "Retentar (S/N)? N (3 s without an answer: given up)"
  said "leitmemf: no reading was received: kept.txt is unchanged"
  [ "$(cat "$WORK/run/kept.txt")" = "$(printf 'a leitura anterior\032')" ] || fail "the earlier reading was touched"
  ;;

committed)
  command -v strace >/dev/null 2>&1 || { echo "strace is not installed: skipped"; exit 77; }
  start_sim --fast --days 60
  (cd "$WORK/run" && exec strace -o "$WORK/trace" -e trace=openat,fsync,write "$LEITMEMF" --com1 "$PTY" --com2 none \
    --com3 none --com4 none --read counters 0001 0010 --output whole.txt <&- 2>"$WORK/err")
  status=$?
  [ "$status" = 0 ] || fail "status $status, not 0: $(cat "$WORK/err")"
  # The file the reading is written into (made beside the name, and put in
  # its place once whole, or the name itself).
  fd=$(sed -n 's/^openat(.*whole\.txt[^"]*", [^)]*O_CREAT.* = \([0-9]*\)$/\1/p' "$WORK/trace" | tail -1)
  [ -n "$fd" ] || fail "whole.txt was not opened: $(grep whole.txt "$WORK/trace")"
  # The file's descriptor committed, and after that the line that says so.
  synced=$(grep -nE "^fsync\($fd\) += 0$" "$WORK/trace" | head -1 | cut -d: -f1)
  told=$(grep -n '^write(2, "leitmemf: the reading is in' "$WORK/trace" | head -1 | cut -d: -f1)
  [ -n "$synced" ] || fail "whole.txt was never committed: $(grep fsync "$WORK/trace")"
  [ -n "$told" ] && [ "$synced" -lt "$told" ] || fail "said to be saved before it was committed"
  ;;

*)
  fail "no case $CASE"
  ;;
esac
echo "PASS: $E2E_NAME $CASE"
