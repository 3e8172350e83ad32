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
# For each it prints throughput, CPU time and the bytes lost (the file against
# what ecfsim recorded sending), and last the throughput ratio. The goal is
# leitmemf at a quarter of socat's throughput at least; the aim is half.
#
# Usage: bench/capture_vs_socat.sh [BUILD_DIR]   (default: build)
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

# --- the printer -----------------------------------------------------------------
start_sim sim --fast --size "$SIZE" --record "$WORK/sent.bin"
PTY=$(sim_pty sim)
# What a reading's data must be: the first reading's bytes after the
# detection's ACK 00 00 and its own.
expected_data() { tail -c +7 "$WORK/sent.bin" | head -c "$SIZE"; }

# --- leitmemf ---------------------------------------------------------------------
start_leitmemf lm --com1 "$PTY" --com2 none --com3 none --com4 none
l_pid=$(lpid lm)
to_status_report lm
probe_start "$l_pid" lm
start=$(now_ns)
keys lm x
# The reading ends in the editor; a reading that lost its end byte ends at
# the receive time-out prompt instead, 30 seconds after its last byte.
ended() { [ -e "$WORK/lm/edit.started" ] || shows lm "TIMEOUT DE RECEPCAO"; }
wait_for 900 ended || die "the reading did not end"
probe_end "$l_pid" lm
{ expected_data; printf '\032'; } >"$WORK/expected.leitmemf"
if [ -e "$WORK/lm/edit.started" ]; then
  l_ns=$(($(mtime_ns "$WORK/lm/leitmemf.txt") - start))
  wait_screen lm "$MENU" 10
  key lm Escape
else
  echo "leitmemf: the reading never got its end byte (bytes were lost)"
  l_ns=
  keys lm N
fi
wait_for 10 sh -c "! kill -0 $l_pid 2>/dev/null" || die "leitmemf did not end"
l_cpu=$(probe_cpu_s lm)
l_lost=$(bytes_lost "$WORK/expected.leitmemf" "$WORK/lm/leitmemf.txt")
sleep 0.3

# --- socat ------------------------------------------------------------------------
before=$(stat -c %s "$WORK/sent.bin")
# The reading command, as leitmemf sends it: ESC 08 010195311295 R framed.
printf '\002\021\000\033\010010195311295R\332\002' >"$WORK/frame"
stty -F "$PTY" raw -echo
cat "$WORK/frame" >"$PTY"
wait_for 5 sh -c "[ \$(stat -c %s '$WORK/sent.bin') -gt $before ]" || die "ecfsim did not answer the second reading"
TIMEFORMAT='%U %S'
start=$(now_ns)
{ time socat -u -T 1 "OPEN:$PTY,rawer" "CREATE:$WORK/socat.bin" 2>/dev/null; } 2>"$WORK/socat.time"
s_ns=$(($(mtime_ns "$WORK/socat.bin") - start))
s_cpu=$(awk '{ printf "%.2f", $1 + $2 }' "$WORK/socat.time")
# socat keeps all it read: ACK, the two status bytes, the data, the end byte.
{ printf '\006\000\000'; expected_data; printf '\003'; } >"$WORK/expected.socat"
s_lost=$(bytes_lost "$WORK/expected.socat" "$WORK/socat.bin")

# --- the figures ------------------------------------------------------------------
s_thr=$(throughput "$SIZE" "$s_ns")
if [ -n "$l_ns" ]; then
  l_thr=$(throughput "$SIZE" "$l_ns")
  l_secs=$(seconds "$l_ns")
else
  l_thr=-
  l_secs=-
fi
printf '%-9s %10s %10s %9s %11s\n' "" "MiB/s" "seconds" "CPU s" "bytes lost"
printf '%-9s %10s %10s %9s %11s\n' leitmemf "$l_thr" "$l_secs" "$l_cpu" "$l_lost"
printf '%-9s %10s %10s %9s %11s\n' socat "$s_thr" "$(seconds "$s_ns")" "$s_cpu" "$s_lost"
if [ -z "$l_ns" ] || [ "$l_lost" -ne 0 ]; then
  # No figure: bench/run_all.sh records this benchmark as failed.
  echo "throughput ratio leitmemf/socat: none: leitmemf lost bytes"
  exit 1
fi
ratio=$(awk -v l="$l_thr" -v s="$s_thr" 'BEGIN { printf "%.3f", l / s }')
verdict=$(awk -v r="$ratio" 'BEGIN { print (r >= 0.5 ? "aim met (>= 0.5)" : r >= 0.25 ? "goal met (>= 0.25), aim 0.5 not yet" : "below the goal of 0.25") }')
met=$(awk -v r="$ratio" 'BEGIN { print (r >= 0.5) ? "met (aim 0.5 too)" : (r >= 0.25) ? "met" : "MISSED" }')
summary "capture throughput / socat's" "$ratio" ">= 0.25 (aim 0.5)" "$met"
echo "throughput ratio leitmemf/socat: $ratio: $verdict"
