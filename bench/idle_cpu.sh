#!/usr/bin/env bash
# What leitmemf costs while it waits: the program sits at its main menu in a
# tmux terminal with the built-in printer on COM1, and its CPU time (utime +
# stime from /proc/PID/stat) over the interval is given as a share of one
# core, against the goal of less than 1%.
#
# Usage: bench/idle_cpu.sh [PROGRAM] [SECONDS]   (default build/leitmemf, 10)
# The last line printed is the figure alone, in percent.
set -euo pipefail

program=${1:-build/leitmemf}
seconds=${2:-10}
goal=1

command -v tmux >/dev/null || { echo "idle_cpu: tmux is needed" >&2; exit 2; }
[ -x "$program" ] || { echo "idle_cpu: no program at $program" >&2; exit 2; }
program=$(cd "$(dirname "$program")" && pwd)/$(basename "$program")

work=$(mktemp -d)
socket=leitmemf-idle-$$
tmux_() { tmux -L "$socket" -f "$work/tmux.conf" "$@"; }
cleanup() {
  tmux_ kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

printf 'set -g status off\nset -g default-terminal tmux-256color\n' > "$work/tmux.conf"
tmux_ new-session -d -s idle -x 80 -y 25 \
  "cd '$work' && LANG=C.UTF-8 exec '$program' --printer --com2 none --com3 none --com4 none"
pid=$(tmux_ display -p -t idle '#{pane_pid}')

# At the menu, and past the printer detection that follows its first drawing.
for _ in $(seq 1 500); do
  tmux_ capture-pane -p -t idle | grep -q 'Leitura da Memoria Fiscal' && break
  sleep 0.02
done
tmux_ capture-pane -p -t idle | grep -q 'Leitura da Memoria Fiscal' ||
  { echo "idle_cpu: the main menu did not show" >&2; exit 1; }
sleep 2

ticks() {
  # Fields after the command name, which is in parentheses and may hold spaces:
  # utime and stime are fields 14 and 15 of the line, 12 and 13 after ")".
  local rest
  rest=$(sed 's/^.*) //' "/proc/$pid/stat")
  set -- $rest
  echo $(( ${12} + ${13} ))
}

hz=$(getconf CLK_TCK)
before=$(ticks)
start=$(date +%s.%N)
sleep "$seconds"
after=$(ticks)
end=$(date +%s.%N)

percent=$(awk -v t=$((after - before)) -v hz="$hz" -v a="$start" -v b="$end" \
  'BEGIN { printf "%.2f", 100 * (t / hz) / (b - a) }')
verdict=$(awk -v p="$percent" -v g="$goal" 'BEGIN { print (p < g) ? "goal met" : "goal MISSED" }')
echo "leitmemf idle at the main menu: $((after - before)) ticks of 1/${hz} s in ${seconds} s"
echo "CPU: ${percent}% of one core (goal: < ${goal}%): ${verdict}"
echo "$percent"
