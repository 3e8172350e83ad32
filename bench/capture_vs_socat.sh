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
set -u
set -o pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=${1:-$HERE/../build}
LEITMEMF=$BUILD/leitmemf
ECFSIM=$BUILD/ecfsim
SIZE=$((16 * 1024 * 1024))

for p in "$LEITMEMF" "$ECFSIM"; do
  [ -x "$p" ] || { echo "no $p: build first (cmake --build $BUILD)"; exit 1; }
done
command -v tmux >/dev/null || { echo "tmux is needed"; exit 1; }
if ! command -v socat >/dev/null; then
  echo "installing socat..."
  apt-get update -qq >/dev/null && apt-get install -y -qq socat >/dev/null || { echo "cannot install socat"; exit 1; }
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/capture_vs_socat.XXXXXX")
SOCKET="capture-vs-socat-$$"
SIM_PID=
cleanup() {
  tmux -L "$SOCKET" kill-server 2>/dev/null
  [ -n "$SIM_PID" ] && kill -TERM "$SIM_PID" 2>/dev/null && wait "$SIM_PID" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

die() { echo "bench: $*"; tmux -L "$SOCKET" capture-pane -p 2>/dev/null; exit 1; }
now_ns() { date +%s%N; }
mtime_ns() { stat -c %.9Y "$1" | tr -d .; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
wait_for() {  # wait_for SECONDS COMMAND...
  local limit=$1 end
  shift
  end=$(($(now_ns) + limit * 1000000000))
  until "$@"; do
    [ "$(now_ns)" -lt "$end" ] || return 1
    sleep 0.05
  done
}
shows() { tmux -L "$SOCKET" capture-pane -p | grep -qF -- "$1"; }
# throughput BYTES NANOSECONDS -> MiB/s
throughput() { awk -v b="$1" -v ns="$2" 'BEGIN { printf "%.2f", b / 1048576 / (ns / 1e9) }'; }
seconds() { awk -v ns="$1" 'BEGIN { printf "%.3f", ns / 1e9 }'; }
# lost EXPECTED GOT: bytes missing or different
lost() {
  local e g short diff
  e=$(stat -c %s "$1")
  g=$(stat -c %s "$2")
  short=$((e > g ? e - g : 0))
  diff=$(cmp -l "$1" "$2" 2>/dev/null | wc -l)
  echo $((short + diff))
}

# --- the printer -----------------------------------------------------------------
"$ECFSIM" --fast --size "$SIZE" --record "$WORK/sent.bin" >"$WORK/ecfsim.out" 2>&1 &
SIM_PID=$!
wait_for 5 grep -q 'printer on' "$WORK/ecfsim.out" || die "ecfsim did not start"
PTY=$(sed -n 's/^ecfsim: printer on //p' "$WORK/ecfsim.out")
# What a reading's data must be: the first reading's bytes after the
# detection's ACK 00 00 and its own.
expected_data() { tail -c +7 "$WORK/sent.bin" | head -c "$SIZE"; }

# --- leitmemf ---------------------------------------------------------------------
mkdir -p "$WORK/bin" "$WORK/run"
cat >"$WORK/bin/edit" <<EOF
#!/bin/sh
touch "$WORK/edited"
EOF
chmod +x "$WORK/bin/edit"
tmux -L "$SOCKET" -f /dev/null new-session -d -x 80 -y 25 -c "$WORK/run" \
  "env PATH='$WORK/bin:/usr/bin:/bin' TERM=screen bash --norc --noprofile -c 'echo \$\$ >\"$WORK/pid\"; exec \"$LEITMEMF\" --com1 \"$PTY\" --com2 none --com3 none --com4 none'"
wait_for 10 shows "Leitura da Memoria Fiscal em arquivo." || die "leitmemf did not come up"
LPID=$(cat "$WORK/pid")
tmux -L "$SOCKET" send-keys 1
wait_for 5 shows "(D/C)" || die "no reading dialogue"
tmux -L "$SOCKET" send-keys D
wait_for 5 shows "Data Inicial:" || die "no date fields"
tmux -L "$SOCKET" send-keys 010195311295
wait_for 10 shows "ACK 00 00" || die "no status report"
cpu0=$(cpu_ticks "$LPID")
start=$(now_ns)
tmux -L "$SOCKET" send-keys x
# The reading ends in the editor; a reading that lost its end byte ends at
# the receive time-out prompt instead, 30 seconds after its last byte.
ended() { [ -e "$WORK/edited" ] || shows "TIMEOUT DE RECEPCAO"; }
wait_for 900 ended || die "the reading did not end"
cpu1=$(cpu_ticks "$LPID")
{ expected_data; printf '\032'; } >"$WORK/expected.leitmemf"
if [ -e "$WORK/edited" ]; then
  l_ns=$(($(mtime_ns "$WORK/run/leitmemf.txt") - start))
  wait_for 10 shows "Leitura da Memoria Fiscal em arquivo." || die "no main menu after the reading"
  tmux -L "$SOCKET" send-keys Escape
else
  echo "leitmemf: the reading never got its end byte (bytes were lost)"
  l_ns=
  tmux -L "$SOCKET" send-keys N
fi
wait_for 10 sh -c "! kill -0 $LPID 2>/dev/null" || die "leitmemf did not end"
l_cpu=$(awk -v t=$((cpu1 - cpu0)) -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.2f", t / hz }')
l_lost=$(lost "$WORK/expected.leitmemf" "$WORK/run/leitmemf.txt")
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
s_lost=$(lost "$WORK/expected.socat" "$WORK/socat.bin")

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
  echo "throughput ratio leitmemf/socat: none: leitmemf lost bytes"
  exit 1
fi
ratio=$(awk -v l="$l_thr" -v s="$s_thr" 'BEGIN { printf "%.3f", l / s }')
verdict=$(awk -v r="$ratio" 'BEGIN { print (r >= 0.5 ? "aim met (>= 0.5)" : r >= 0.25 ? "goal met (>= 0.25), aim 0.5 not yet" : "below the goal of 0.25") }')
echo "throughput ratio leitmemf/socat: $ratio: $verdict"
