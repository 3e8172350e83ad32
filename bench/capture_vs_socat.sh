#!/usr/bin/env bash
# How fast leitmemf captures a reading from a pseudo-terminal, against socat
# copying the same pseudo-terminal to a file.
#
# One ecfsim (--fast) serves one pseudo-terminal for both runs and sends the
# same 16 MiB reading each time it is asked:
#   1. leitmemf, its screen running in a tmux pane, does a whole reading: the
#      clock runs from the key that closes the status report to the last
#      write of leitmemf.txt.
#   2. The same reading command is written to the pseudo-terminal and socat
#      copies it to a file: the clock runs from socat's start to its last
#      write.
# Each is measured RUNS times (3 by default), turn about, and its best run
# counts: other work on the machine only ever slows a run down. Where taskset
# and two processors are there, the reader (leitmemf or socat) and ecfsim
# each keep a processor of their own, the same two for both readers. For each
# it prints throughput, CPU time and the bytes lost (the file against what
# ecfsim recorded sending), and last the ratio of the best throughputs. The
# goal is leitmemf at a quarter of socat's throughput at least; the aim is
# half.
#
# Usage: bench/capture_vs_socat.sh [BUILD_DIR]   (default: build; RUNS=n)
# Needs tmux; installs socat with apt-get if it is missing.
# Exits 0 when both runs were measured and leitmemf lost no byte, 1 otherwise.
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=$(cd "${1:-$HERE/../build}" 2>/dev/null && pwd) || { echo "capture_vs_socat: no build directory ${1:-build}" >&2; exit 1; }
SIZE=$((16 * 1024 * 1024))
# lib.sh refuses with 2 when a program or tmux is missing; this benchmark
# says 1 for every failure. Its own trap takes over once it is in place.
trap 'exit 1' EXIT
. "$HERE/lib.sh"

if ! command -v socat >/dev/null; then
  echo "installing socat..."
  { apt-get update -qq >/dev/null && apt-get install -y -qq socat >/dev/null; } || die "cannot install socat"
fi

RUNS=${RUNS:-3}
pick_cpus
# socat starts on the reader's processor (leitmemf is pinned once started).
on_reader_cpu=()
[ -z "$READER_CPU" ] || on_reader_cpu=(taskset -c "$READER_CPU")

# --- the printer -----------------------------------------------------------------
start_sim sim --fast --size "$SIZE" --record "$WORK/sent.bin"
PTY=$(sim_pty sim)
pin "$(sim_pid sim)" "$WRITER_CPU"
# What a reading's data must be: the first reading's bytes after the
# detection's ACK 00 00 and its own (every reading sends the same).
expected_data() { tail -c +7 "$WORK/sent.bin" | head -c "$SIZE"; }

# --- leitmemf ---------------------------------------------------------------------
# One whole reading by a leitmemf of its own (it must not hold the line while
# socat reads it), from its start to its end; the time in l_ns (empty when it
# never got its end byte), its CPU seconds in l_cpu, its file in l_file.
leitmemf_run() {
  local name=lm$1 pid start
  start_leitmemf "$name" --com1 "$PTY" --com2 none --com3 none --com4 none
  pid=$(lpid "$name")
  pin "$pid" "$READER_CPU"
  to_status_report "$name"
  probe_start "$pid" lm
  start=$(now_ns)
  keys "$name" x
  # The reading ends in the editor; a reading that lost its end byte ends at
  # the receive time-out prompt instead, 30 seconds after its last byte.
  ended() { [ -e "$WORK/$name/edit.started" ] || shows "$name" "TIMEOUT DE RECEPCAO"; }
  wait_for 900 ended || die "the reading did not end"
  probe_end "$pid" lm
  l_cpu=$(probe_cpu_s lm)
  l_file=$WORK/$name/leitmemf.txt
  if [ -e "$WORK/$name/edit.started" ]; then
    l_ns=$(($(mtime_ns "$l_file") - start))
    wait_screen "$name" "$MENU" 10
    key "$name" Escape
  else
    l_ns=
    keys "$name" N
    wait_screen "$name" "$MENU" 10
    key "$name" Escape
  fi
  wait_for 10 sh -c "! kill -0 $pid 2>/dev/null" || die "leitmemf did not end"
}

# --- socat ------------------------------------------------------------------------
reading_frame "$WORK/frame"
# One reading copied by socat; its time in s_ns, its CPU seconds in s_cpu.
socat_run() {
  local before start
  before=$(stat -c %s "$WORK/sent.bin")
  stty -F "$PTY" raw -echo
  cat "$WORK/frame" >"$PTY"
  wait_for 5 sh -c "[ \$(stat -c %s '$WORK/sent.bin') -gt $before ]" || die "ecfsim did not answer socat's reading"
  TIMEFORMAT='%U %S'
  rm -f "$WORK/socat.bin"
  start=$(now_ns)
  { time "${on_reader_cpu[@]}" socat -u -T 1 "OPEN:$PTY,rawer" "CREATE:$WORK/socat.bin" 2>/dev/null; } 2>"$WORK/socat.time"
  s_ns=$(($(mtime_ns "$WORK/socat.bin") - start))
  s_cpu=$(awk '{ printf "%.2f", $1 + $2 }' "$WORK/socat.time")
}

# --- the runs, turn about ------------------------------------------------------------
printf '%-9s %4s %10s %10s %9s %11s\n' "" run "MiB/s" "seconds" "CPU s" "bytes lost"
l_best= s_best= l_lost_all=0
for run in $(seq 1 "$RUNS"); do
  leitmemf_run "$run"
  if [ "$run" = 1 ]; then
    # Once ecfsim has sent a reading, what every reading must be.
    { expected_data; printf '\032'; } >"$WORK/expected.leitmemf"
    # socat keeps all it read: ACK, the two status bytes, the data, the end byte.
    { printf '\006\000\000'; expected_data; printf '\003'; } >"$WORK/expected.socat"
  fi
  if [ -n "$l_ns" ]; then
    l_lost=$(bytes_lost "$WORK/expected.leitmemf" "$l_file")
    l_thr=$(throughput "$SIZE" "$l_ns")
    printf '%-9s %4s %10s %10s %9s %11s\n' leitmemf "$run" "$l_thr" "$(seconds "$l_ns")" "$l_cpu" "$l_lost"
  else
    echo "leitmemf: the reading never got its end byte (bytes were lost)"
    l_lost=1
    l_thr=
  fi
  l_lost_all=$((l_lost_all + l_lost))
  if [ -n "$l_thr" ] && { [ -z "$l_best" ] || awk -v a="$l_thr" -v b="$l_best" 'BEGIN { exit !(a > b) }'; }; then
    l_best=$l_thr
  fi
  sleep 0.3
  socat_run
  s_lost=$(bytes_lost "$WORK/expected.socat" "$WORK/socat.bin")
  s_thr=$(throughput "$SIZE" "$s_ns")
  printf '%-9s %4s %10s %10s %9s %11s\n' socat "$run" "$s_thr" "$(seconds "$s_ns")" "$s_cpu" "$s_lost"
  if [ -z "$s_best" ] || awk -v a="$s_thr" -v b="$s_best" 'BEGIN { exit !(a > b) }'; then s_best=$s_thr; fi
  sleep 0.3
done

# --- the figures ------------------------------------------------------------------
if [ -n "$READER_CPU" ]; then
  echo "readers on processor $READER_CPU, ecfsim on $WRITER_CPU; best of $RUNS runs each"
else
  echo "not pinned (no taskset or one processor); best of $RUNS runs each"
fi
printf '%-9s %10s\n' best "MiB/s"
printf '%-9s %10s\n' leitmemf "${l_best:--}"
printf '%-9s %10s\n' socat "$s_best"
if [ -z "$l_best" ] || [ "$l_lost_all" -ne 0 ]; then
  # No figure: bench/run_all.sh records this benchmark as failed.
  echo "throughput ratio leitmemf/socat: none: leitmemf lost bytes"
  exit 1
fi
ratio=$(awk -v l="$l_best" -v s="$s_best" 'BEGIN { printf "%.3f", l / s }')
verdict=$(awk -v r="$ratio" 'BEGIN { print (r >= 0.5 ? "aim met (>= 0.5)" : r >= 0.25 ? "goal met (>= 0.25), aim 0.5 not yet" : "below the goal of 0.25") }')
met=$(awk -v r="$ratio" 'BEGIN { print (r >= 0.5) ? "met (aim 0.5 too)" : (r >= 0.25) ? "met" : "MISSED" }')
summary "capture throughput / socat's" "$ratio" ">= 0.25 (aim 0.5)" "$met"
echo "throughput ratio leitmemf/socat: $ratio: $verdict"
