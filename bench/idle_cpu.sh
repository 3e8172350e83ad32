#!/usr/bin/env bash
# What leitmemf costs while it waits. Five copies of the program are brought
# each to one waiting state, and all are then measured over the same stretch
# of time (10 s by default), side by side with two programs that only wait:
#   main menu          COM1 is ecfsim on a pseudo-terminal, detection done
#   main menu, built-in printer   --printer: the printer model runs inside
#   detection failure  ecfsim --silent: "Nao foi possivel detetar ..."
#   receive waiting    ecfsim --truncate --size 0 acknowledges a reading and
#                      sends nothing more: "Aguardando recepcao!"
#   editor running     the reading ended and `edit` (a stub that sleeps) runs;
#                      leitmemf's own time is what counts, the stub's is shown
#   floor: sleep, tail -f /dev/null
# CPU time is utime + stime from /proc/PID/stat, given as a share of one
# core against the goal of under 1% in each state; the time on a CPU from
# /proc/PID/task/*/schedstat (finer than the clock ticks) and the wake-ups
# a second are shown beside it.
#
# Usage: bench/idle_cpu.sh [BUILD_DIR] [SECONDS]   (default: build, 10)
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=$(cd "${1:-$HERE/../build}" 2>/dev/null && pwd) || { echo "idle_cpu: no build directory ${1:-build}" >&2; exit 2; }
SECONDS_=${2:-10}
GOAL=1
# The stub editor outlasts the measurement and the setting up of the rest.
EDIT_SLEEP=$((SECONDS_ + 15))
. "$HERE/lib.sh"

ports=(--com2 none --com3 none --com4 none)

# --- into the states ---------------------------------------------------------------
start_sim ok --days 60
start_sim ok2 --days 60
start_sim silent --silent
start_sim empty --truncate --size 0

start_leitmemf menu --com1 "$(sim_pty ok)" "${ports[@]}"
start_leitmemf builtin --printer --no-default-ports
start_leitmemf failure --com1 "$(sim_pty silent)" "${ports[@]}"
start_leitmemf editor --com1 "$(sim_pty ok2)" "${ports[@]}"
start_leitmemf receive --com1 "$(sim_pty empty)" "${ports[@]}"

wait_screen menu "$MENU" 10
wait_screen builtin "$MENU" 10
wait_screen failure "Nao foi possivel detetar a impressora em COM1" 10
wait_screen failure "[ESC] - Sai do proograma" 5
to_status_report editor
keys editor x
wait_for 30 test -e "$WORK/editor/edit.started" || die "the editor did not start"
# The receive window lasts 30 s from its drawing: it is reached last.
to_status_report receive
keys receive x
wait_screen receive "Aguardando recepcao!" 5

sleep 3600 &
EXTRA+=("$!")
floor_sleep=$!
tail -f /dev/null &
EXTRA+=("$!")
floor_tail=$!
# Past any drawing that follows a change of state.
sleep 1

# --- the measurement ------------------------------------------------------------------
declare -A pid_of=(
  [menu]=$(lpid menu) [builtin]=$(lpid builtin) [failure]=$(lpid failure)
  [receive]=$(lpid receive) [editor]=$(lpid editor) [sleep]=$floor_sleep [tail]=$floor_tail
)
order=(menu builtin failure receive editor sleep tail)
for k in "${order[@]}"; do probe_start "${pid_of[$k]}" "$k"; done
sleep "$SECONDS_"
for k in "${order[@]}"; do probe_end "${pid_of[$k]}" "$k"; done

# Each copy must still be where it was put.
shows menu "$MENU" || die "the menu copy left the main menu"
shows builtin "$MENU" || die "the built-in printer copy left the main menu"
shows failure "Nao foi possivel detetar" || die "the failure window went away"
shows receive "Aguardando recepcao!" || die "the receive window went away"
shows receive "TIMEOUT DE RECEPCAO" && die "the receive window timed out during the measurement"
[ -e "$WORK/editor/edit.ended" ] && die "the editor ended during the measurement"

# --- the figures -------------------------------------------------------------------------
declare -A label=(
  [menu]="main menu (ecfsim on a pty)"
  [builtin]="main menu (built-in printer)"
  [failure]="detection failure window"
  [receive]="receive waiting window"
  [editor]="editor running (leitmemf)"
  [sleep]="floor: sleep"
  [tail]="floor: tail -f /dev/null"
)
echo "leitmemf waiting, ${SECONDS_} s in each state, all measured over the same stretch"
printf '%-30s %7s %9s %8s %9s %9s %8s\n' state "CPU s" "% core" goal "verdict" "sched %" "wakes/s"
for k in "${order[@]}"; do
  pct=$(probe_percent "$k")
  case $k in
    sleep | tail) g="-"; verdict="(floor)" ;;
    *) g="< ${GOAL}%"; verdict=$(below "$pct" "$GOAL"); summary "CPU idle: ${label[$k]}" "${pct}%" "$g" "$verdict" ;;
  esac
  printf '%-30s %7s %9s %8s %9s %9s %8s\n' "${label[$k]}" "$(probe_cpu_s "$k")" "$pct" "$g" "$verdict" \
    "$(probe_run_percent "$k")" "$(probe_wakes_per_s "$k")"
done
# The stub editor's time reaches leitmemf's children's count once it ends.
wait_for $((EDIT_SLEEP + 10)) test -e "$WORK/editor/edit.ended" || die "the editor stub did not end"
wait_screen editor "$MENU" 10
child_s=$(awk -v a="$(probe editor k0)" -v b="$(child_ticks "${pid_of[editor]}")" -v hz="$HZ" \
  'BEGIN { printf "%.2f", (b - a) / hz }')
printf '%-30s %7s %9s %8s %9s\n' "editor stub, all its run" "$child_s" "-" "-" "(children)"
worst=menu
for k in builtin failure receive editor; do
  awk -v a="$(probe_percent "$k")" -v b="$(probe_percent "$worst")" 'BEGIN { exit !(a > b) }' && worst=$k
done
echo "the costliest state, ${label[$worst]}: $(ratio "$(probe_percent "$worst")" "$GOAL") of the goal;" \
  "the floor (sleep) $(probe_percent sleep)%, tail -f $(probe_percent tail)%"
