#!/usr/bin/env bash
# How fast the unattended reading (--read) captures, against the interactive
# program capturing the same reading beside it.
#
# One ecfsim (--fast) serves one pseudo-terminal for both and sends the same
# 16 MiB reading each time it is asked:
#   1. leitmemf in a tmux pane, an operator's keys: a reading by dates.
#   2. leitmemf --read dates with its standard error on a pipe, as from cron.
# For both the clock runs from the capture file's birth (it is made when the
# reading's first byte arrives) to its last write, so that the start-up, the
# detection and the status report, which differ, are left out. Each is
# measured RUNS times (3 by default), turn about, and its best run counts:
# other work on the machine only ever slows a run down. Where taskset and
# two processors are there, leitmemf and ecfsim each keep a processor of
# their own, the same two for both. Two figures, each with the goal that
# --read does no worse than the interactive program: the throughput (best
# MiB/s, a ratio of 1.00 or more), and the processor time the capture costs
# (least CPU seconds, a ratio of 1.00 or less; the interactive program's from
# the key that starts its capture, --read's for its whole run, start-up and
# detection included). The processor time moves less with other work on the
# machine than the throughput, which waits on ecfsim and the kernel too.
#
# Usage: bench/read_vs_interactive.sh [BUILD_DIR]   (default: build; RUNS=n)
# Needs tmux, and a file system that keeps files' birth times.
# Exits 0 when both were measured and neither lost a byte, 1 otherwise.
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=$(cd "${1:-$HERE/../build}" 2>/dev/null && pwd) || { echo "read_vs_interactive: no build directory ${1:-build}" >&2; exit 1; }
SIZE=$((16 * 1024 * 1024))
trap 'exit 1' EXIT
. "$HERE/lib.sh"

RUNS=${RUNS:-3}
pick_cpus

start_sim sim --fast --size "$SIZE" --record "$WORK/sent.bin"
PTY=$(sim_pty sim)
pin "$(sim_pid sim)" "$WRITER_CPU"
expected_data() { tail -c +7 "$WORK/sent.bin" | head -c "$SIZE"; }

# birth_ns FILE: when FILE was made, in nanoseconds (the clock of now_ns).
birth_ns() { stat -c %.9W "$1" | tr -d .; }
touch "$WORK/birth.probe"
[ "$(stat -c %W "$WORK/birth.probe")" != 0 ] || die "the file system of $WORK keeps no birth times"

# One interactive reading: its time in ns_, its CPU seconds in cpu_, its file
# in file_.
interactive_run() {
  local name=lm$1 pid
  start_leitmemf "$name" --com1 "$PTY" --com2 none --com3 none --com4 none
  pid=$(lpid "$name")
  pin "$pid" "$READER_CPU"
  to_status_report "$name"
  probe_start "$pid" lm
  keys "$name" x
  wait_for 900 test -e "$WORK/$name/edit.started" || die "the interactive reading did not end"
  probe_end "$pid" lm
  cpu_=$(awk -v ns="$(probe lm run)" 'BEGIN { printf "%.3f", ns / 1e9 }')
  file_=$WORK/$name/leitmemf.txt
  ns_=$(($(mtime_ns "$file_") - $(birth_ns "$file_")))
  wait_screen "$name" "$MENU" 10
  key "$name" Escape
  wait_for 10 sh -c "! kill -0 $pid 2>/dev/null" || die "leitmemf did not end"
}

# One unattended reading of the same range, started on the reader's
# processor; the same figures.
unattended_run() {
  local dir=$WORK/read$1 on_cpu=() status
  mkdir -p "$dir"
  [ -z "$READER_CPU" ] || on_cpu=(taskset -c "$READER_CPU")
  TIMEFORMAT='%3U %3S'
  { time (cd "$dir" && "${on_cpu[@]}" "$LEITMEMF" --com1 "$PTY" --no-default-ports --read dates 010195 311295 \
      2>&1 | cat >"$dir/transcript"); } 2>"$dir/time"
  status=$(sed -n 's/.*the reading is in.*/0/p' "$dir/transcript")
  [ "$status" = 0 ] || die "--read did not save the reading: $(cat "$dir/transcript")"
  cpu_=$(awk '{ printf "%.3f", $1 + $2 }' "$dir/time")
  file_=$dir/leitmemf.txt
  ns_=$(($(mtime_ns "$file_") - $(birth_ns "$file_")))
}

printf '%-12s %4s %10s %10s %9s %11s\n' "" run "MiB/s" "seconds" "CPU s" "bytes lost"
i_best= r_best= i_cpu= r_cpu= lost_all=0
best() { [ -z "$2" ] || awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }'; }
least() { [ -z "$2" ] || awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }
for run in $(seq 1 "$RUNS"); do
  interactive_run "$run"
  [ "$run" != 1 ] || { expected_data; printf '\032'; } >"$WORK/expected"
  lost=$(bytes_lost "$WORK/expected" "$file_")
  thr=$(throughput "$SIZE" "$ns_")
  printf '%-12s %4s %10s %10s %9s %11s\n' interactive "$run" "$thr" "$(seconds "$ns_")" "$cpu_" "$lost"
  lost_all=$((lost_all + lost))
  if [ -z "$i_best" ] || best "$thr" "$i_best"; then i_best=$thr; fi
  if [ -z "$i_cpu" ] || least "$cpu_" "$i_cpu"; then i_cpu=$cpu_; fi
  sleep 0.3
  unattended_run "$run"
  lost=$(bytes_lost "$WORK/expected" "$file_")
  thr=$(throughput "$SIZE" "$ns_")
  printf '%-12s %4s %10s %10s %9s %11s\n' --read "$run" "$thr" "$(seconds "$ns_")" "$cpu_" "$lost"
  lost_all=$((lost_all + lost))
  if [ -z "$r_best" ] || best "$thr" "$r_best"; then r_best=$thr; fi
  if [ -z "$r_cpu" ] || least "$cpu_" "$r_cpu"; then r_cpu=$cpu_; fi
  sleep 0.3
done

if [ -n "$READER_CPU" ]; then
  echo "leitmemf on processor $READER_CPU, ecfsim on $WRITER_CPU; best of $RUNS runs each"
else
  echo "not pinned (no taskset or one processor); best of $RUNS runs each"
fi
printf '%-12s %10s %10s\n' best "MiB/s" "CPU s" interactive "$i_best" "$i_cpu" --read "$r_best" "$r_cpu"
if [ "$lost_all" -ne 0 ]; then
  echo "throughput ratio --read/interactive: none: bytes were lost"
  exit 1
fi
ratio=$(awk -v r="$r_best" -v i="$i_best" 'BEGIN { printf "%.3f", r / i }')
met=$(awk -v r="$ratio" 'BEGIN { print (r >= 1.0) ? "met" : "MISSED" }')
cpu_ratio=$(awk -v r="$r_cpu" -v i="$i_cpu" 'BEGIN { printf "%.3f", r / i }')
cpu_met=$(awk -v r="$cpu_ratio" 'BEGIN { print (r <= 1.0) ? "met" : "MISSED" }')
summary "--read throughput / the interactive's" "$ratio" ">= 1.00" "$met"
summary "--read CPU time / the interactive's capture's" "$cpu_ratio" "<= 1.00" "$cpu_met"
echo "CPU time ratio --read/interactive: $cpu_ratio: $cpu_met"
echo "throughput ratio --read/interactive: $ratio: $met"
