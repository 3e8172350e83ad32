#!/usr/bin/env bash
# What leitmemf costs while it captures a reading at the printer's own pace:
# ecfsim sends a reading at 9600 baud (57600 bytes by default, a minute of
# line time) and leitmemf, in a tmux pane, writes it to leitmemf.txt. Its CPU
# time (utime + stime from /proc/PID/stat) from the key that closes the
# status report to the editor's start is given as a share of one core,
# against the goal of under 2%. Side by side over the same minute, a second
# ecfsim sends the same reading to `cat` on its pseudo-terminal, the least a
# reader can cost; each ecfsim's own time is shown too, and leitmemf's time
# on a CPU as a ratio of cat's in the same run, which a loaded machine moves
# far less than either share of a core: its goal is at most 0.35 of cat's. Beside
# them runs a loop that only sleeps a millisecond at a time (the least a
# program that wakes for every delay(1) can cost, whatever it does between
# its sleeps): the kernel's price of a wake on a timer in the same run.
#
# Usage: bench/capture_cpu.sh [BUILD_DIR] [BYTES]   (default: build, 57600)
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=$(cd "${1:-$HERE/../build}" 2>/dev/null && pwd) || { echo "capture_cpu: no build directory ${1:-build}" >&2; exit 2; }
SIZE=${2:-57600}
GOAL=2
CAT_GOAL=0.35
. "$HERE/lib.sh"
SLEEP_LOOP=$BUILD/bench/bench_sleep_loop
[ -x "$SLEEP_LOOP" ] || { echo "capture_cpu: no $SLEEP_LOOP: build first (cmake --build $BUILD)" >&2; exit 2; }

start_sim lm --size "$SIZE"
start_sim ref --size "$SIZE"

# --- leitmemf up to its status report -------------------------------------------------
start_leitmemf lm --com1 "$(sim_pty lm)" --com2 none --com3 none --com4 none
to_status_report lm

# --- cat, ready to read the other printer ----------------------------------------------
ref_pty=$(sim_pty ref)
stty -F "$ref_pty" raw -echo
cat "$ref_pty" >"$WORK/cat.bin" &
cat_pid=$!
EXTRA+=("$cat_pid")
reading_frame "$WORK/frame"

# --- the loop that only sleeps ---------------------------------------------------------
"$SLEEP_LOOP" &
floor_pid=$!
EXTRA+=("$floor_pid")

# --- both readings, side by side ------------------------------------------------------
l_pid=$(lpid lm)
probe_start "$floor_pid" floor
probe_start "$l_pid" lm
probe_start "$(sim_pid lm)" lm_sim
keys lm x
probe_start "$cat_pid" cat
probe_start "$(sim_pid ref)" ref_sim
cat "$WORK/frame" >"$ref_pty"

# The reply cat gets: ACK and two status bytes, the data, the end byte.
cat_total=$((3 + SIZE + 1))
cat_done=
limit=$((SIZE / 960 + 60))
end=$(($(now_ns) + limit * 1000000000))
while [ "$(now_ns)" -lt "$end" ]; do
  if [ -z "$cat_done" ] && [ "$(stat -c %s "$WORK/cat.bin")" -ge "$cat_total" ]; then
    probe_end "$cat_pid" cat
    probe_end "$(sim_pid ref)" ref_sim
    cat_done=1
  fi
  if [ ! -e "$WORK/lm/edit.started" ] && [ -z "${lm_done:-}" ]; then
    shows lm "TIMEOUT DE RECEPCAO" && die "leitmemf's reading never got its end byte"
  elif [ -z "${lm_done:-}" ]; then
    probe_end "$l_pid" lm
    probe_end "$(sim_pid lm)" lm_sim
    probe_end "$floor_pid" floor
    lm_done=1
  fi
  [ -n "$cat_done" ] && [ -n "${lm_done:-}" ] && break
  sleep 0.05
done
[ -n "${lm_done:-}" ] || die "leitmemf's reading did not end within $limit s"
[ -n "$cat_done" ] || die "cat got $(stat -c %s "$WORK/cat.bin") of $cat_total bytes within $limit s"
got=$(stat -c %s "$WORK/lm/leitmemf.txt")
[ "$got" -eq $((SIZE + 1)) ] || die "leitmemf.txt holds $got bytes, not $((SIZE + 1))"

# --- the figures -------------------------------------------------------------------------
l_pct=$(probe_percent lm)
c_pct=$(probe_percent cat)
verdict=$(below "$l_pct" "$GOAL")
# Against cat in the same minute, on the time on a CPU (schedstat, finer than
# the clock ticks) over each one's own stretch: a loaded machine moves both
# alike, so the ratio is the figure that compares from run to run.
l_run_pct=$(probe_run_percent lm)
c_run_pct=$(probe_run_percent cat)
cat_ratio=$(ratio "$l_run_pct" "$c_run_pct")
cat_verdict=$(awk -v r="$cat_ratio" -v g="$CAT_GOAL" 'BEGIN { print (r != "-" && r <= g) ? "met" : "MISSED" }')
f_run_pct=$(probe_run_percent floor)
floor_ratio=$(ratio "$f_run_pct" "$c_run_pct")
summary "CPU capturing at 9600 baud" "${l_pct}%" "< ${GOAL}%" "$verdict"
summary "  cat reading the same stream beside it" "${c_pct}%" "-" "(reference)"
summary "  leitmemf against cat, same run" "${cat_ratio} times" "<= ${CAT_GOAL} times" "$cat_verdict"
summary "  a bare 1 ms sleep loop against cat, same run" "${floor_ratio} times" "-" "(reference)"
summary "  leitmemf against the bare 1 ms sleep loop" "$(ratio "$l_run_pct" "$f_run_pct") times" "-" "(reference)"
echo "a reading of $SIZE bytes at 9600 baud, leitmemf and cat side by side"
printf '%-24s %8s %7s %9s %8s %9s %9s %8s\n' reader "seconds" "CPU s" "% core" goal verdict "sched %" "wakes/s"
printf '%-24s %8s %7s %9s %8s %9s %9s %8s\n' leitmemf "$(probe lm wall)" "$(probe_cpu_s lm)" "$l_pct" \
  "< ${GOAL}%" "$verdict" "$(probe_run_percent lm)" "$(probe_wakes_per_s lm)"
printf '%-24s %8s %7s %9s %8s %9s %9s %8s\n' "  its ecfsim" "$(probe lm_sim wall)" "$(probe_cpu_s lm_sim)" \
  "$(probe_percent lm_sim)" - - "$(probe_run_percent lm_sim)" "$(probe_wakes_per_s lm_sim)"
printf '%-24s %8s %7s %9s %8s %9s %9s %8s\n' "reference: cat" "$(probe cat wall)" "$(probe_cpu_s cat)" "$c_pct" \
  - - "$(probe_run_percent cat)" "$(probe_wakes_per_s cat)"
printf '%-24s %8s %7s %9s %8s %9s %9s %8s\n' "  its ecfsim" "$(probe ref_sim wall)" "$(probe_cpu_s ref_sim)" \
  "$(probe_percent ref_sim)" - - "$(probe_run_percent ref_sim)" "$(probe_wakes_per_s ref_sim)"
printf '%-24s %8s %7s %9s %8s %9s %9s %8s\n' "a bare 1 ms sleep loop" "$(probe floor wall)" "$(probe_cpu_s floor)" \
  "$(probe_percent floor)" - - "$f_run_pct" "$(probe_wakes_per_s floor)"
echo "leitmemf against the goal: $(ratio "$l_pct" "$GOAL") of it;" \
  "time on a CPU against cat's in the same run: $cat_ratio times (goal <= $CAT_GOAL: $cat_verdict);" \
  "the bare sleep loop against cat's: $floor_ratio times"
