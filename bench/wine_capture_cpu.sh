#!/usr/bin/env bash
# What leitmemf.exe costs under wine while it captures a reading at the
# printer's own pace: ecfsim sends a reading at 9600 baud (28800 bytes by
# default, half a minute of line time) on a pseudo-terminal mapped as COM1,
# and leitmemf.exe, in a tmux pane, writes it to leitmemf.txt. Under wine the
# program is not alone: the wine server carries every wait and every I/O
# request, and the console is a process of its own (conhost.exe). So the CPU
# time of all of wine's processes of the prefix together (utime + stime and
# the time on a CPU from schedstat, from the key that closes the status
# report to the last byte in the file) is the figure, as a share of one
# core, against the goal of under 3%; each process is shown too, with its
# wake-ups a second.
#
# Wine runs only inside tests/windows/sandbox.sh (every /dev/ttyS* is
# /dev/null there): this script starts ecfsim, then runs its second half
# inside the sandbox with the pseudo-terminal as COM1.
#
# Usage: bench/wine_capture_cpu.sh [WIN_BUILD_DIR] [BUILD_DIR] [BYTES]
#   (default: build-win, build, 28800; WIN_BUILD_DIR holds leitmemf.exe,
#   BUILD_DIR the Linux ecfsim)
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
SANDBOX=$ROOT/tests/windows/sandbox.sh
GOAL=3

if [ "${1:-}" != --inside ]; then
  WIN_BUILD=$(cd "${1:-$ROOT/build-win}" 2>/dev/null && pwd) ||
    { echo "wine_capture_cpu: no Windows build directory ${1:-build-win}" >&2; exit 2; }
  BUILD=$(cd "${2:-$ROOT/build}" 2>/dev/null && pwd) ||
    { echo "wine_capture_cpu: no build directory ${2:-build}" >&2; exit 2; }
  SIZE=${3:-28800}
  [ -f "$WIN_BUILD/leitmemf.exe" ] || { echo "wine_capture_cpu: no $WIN_BUILD/leitmemf.exe: build it first" >&2; exit 2; }
  . "$HERE/lib.sh"
  start_sim lm --size "$SIZE"
  # The second half runs in the sandbox, its own files apart; what it
  # prints and its summary lines come through as they are.
  "$SANDBOX" --com "1=$(sim_pty lm)" -- "$0" --inside "$WIN_BUILD" "$BUILD" "$SIZE" "$(sim_pid lm)"
  exit $?
fi

# --- inside the sandbox -------------------------------------------------------------
WIN_BUILD=$2
BUILD=$3
SIZE=$4
SIM_PID=$5
EXE=$WIN_BUILD/leitmemf.exe
. "$HERE/lib.sh"
BENCH_NAME=wine_capture_cpu
[ -n "${LEITMEMF_SANDBOX:-}" ] && [ -n "${WINEPREFIX:-}" ] || die "not inside tests/windows/sandbox.sh"

# The editor leitmemf.exe starts once the reading is in: a batch file that
# only returns.
printf '@echo off\r\n' >"$WORK/bin/stub-editor.cmd"
STUB_EDITOR=$(winepath -w "$WORK/bin/stub-editor.cmd" 2>/dev/null)

# start_wine NAME ARGS...: leitmemf.exe with ARGS under wine, in its own tmux
# session NAME, working in $WORK/NAME/.
start_wine() {
  local name=$1
  shift
  mkdir -p "$WORK/$name"
  {
    echo '#!/bin/sh'
    printf 'exec %q %q' "$SANDBOX" "$EXE"
    printf ' %q' "$@"
    echo
  } >"$WORK/$name/run.sh"
  chmod +x "$WORK/$name/run.sh"
  tmux -L "$SOCKET" -f /dev/null new-session -d -s "$name" -x 80 -y 25 -c "$WORK/$name" \
    "env -i HOME='$WORK' PATH='$WORK/bin:/usr/local/bin:/usr/bin:/bin' TERM=screen LANG=C.UTF-8 WINEPREFIX='$WINEPREFIX' WINEDEBUG='$WINEDEBUG' WINEDLLOVERRIDES='$WINEDLLOVERRIDES' WINEARCH=win64 LEITMEMF_SANDBOX=1 EDITOR='$STUB_EDITOR' ./run.sh; echo EXIT=\$?; sleep 3600" ||
    die "tmux did not start"
}

# wine_pids: every process of wine in this prefix (the server, the console,
# the program, wine's services), one "PID NAME" a line.
wine_pids() {
  local p exe name
  for p in /proc/[0-9]*; do
    exe=$(readlink "$p/exe" 2>/dev/null) || continue
    [[ $exe == */wine* ]] || continue
    tr '\0' '\n' <"$p/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" || continue
    name=$(tr '\0' '\n' <"$p/cmdline" 2>/dev/null | head -1)
    name=${name##*[/\\]}
    echo "$(basename "$p") ${name:-$(basename "$exe")}"
  done
}

# --- leitmemf.exe up to its status report --------------------------------------------
start_wine lm --com1 COM1 --com2 none --com3 none --com4 none
wait_screen lm "$MENU" 60
# Under wine the first reply on a port can come later than the detection
# takes it on a loaded machine: the failure window is then answered with a
# new try, as an operator would.
sleep 2
if shows lm "Nao foi possivel detetar"; then
  echo "(the detection missed the printer's first reply under wine: tried again)"
  keys lm 1
  sleep 2
  wait_screen lm "$MENU" 10
fi
shows lm "Nao foi possivel detetar" && die "the printer was not detected"
to_status_report lm

# --- the capture ---------------------------------------------------------------------
mapfile -t procs < <(wine_pids)
[ "${#procs[@]}" -gt 0 ] || die "no wine process found"
for entry in "${procs[@]}"; do probe_start "${entry%% *}" "p${entry%% *}"; done
probe_start "$SIM_PID" sim
keys lm x
limit=$((SIZE / 960 + 60))
end=$(($(now_ns) + limit * 1000000000))
file=$WORK/lm/leitmemf.txt
until [ -f "$file" ] && [ "$(stat -c %s "$file")" -ge $((SIZE + 1)) ]; do
  [ "$(now_ns)" -lt "$end" ] || die "the reading did not end within $limit s ($(stat -c %s "$file" 2>/dev/null || echo no) bytes)"
  shows lm "TIMEOUT DE RECEPCAO" && die "leitmemf.exe's reading never got its end byte"
  sleep 0.05
done
gone=()
for entry in "${procs[@]}"; do
  pid=${entry%% *}
  if [ -e "/proc/$pid/stat" ]; then probe_end "$pid" "p$pid"; else gone+=("$entry"); fi
done
probe_end "$SIM_PID" sim
[ "${#gone[@]}" -eq 0 ] || die "wine processes ended during the capture: ${gone[*]}"

# --- the figures -----------------------------------------------------------------------
echo "a reading of $SIZE bytes at 9600 baud from a pseudo-terminal COM port, under wine"
printf '%-24s %8s %7s %9s %9s %8s\n' process seconds "CPU s" "% core" "sched %" "wakes/s"
total_ticks=0 total_run=0
for entry in "${procs[@]}"; do
  pid=${entry%% *} name=${entry#* }
  k=p$pid
  total_ticks=$((total_ticks + $(probe "$k" ticks)))
  total_run=$((total_run + $(probe "$k" run)))
  # Wine's services that slept all along are left out of the list.
  [ "$(probe "$k" wakes)" -gt 0 ] || continue
  printf '%-24s %8s %7s %9s %9s %8s\n' "$name" "$(probe "$k" wall)" "$(probe_cpu_s "$k")" "$(probe_percent "$k")" \
    "$(probe_run_percent "$k")" "$(probe_wakes_per_s "$k")"
done
wall=$(probe sim wall)
t_pct=$(awk -v t="$total_ticks" -v hz="$HZ" -v w="$wall" 'BEGIN { printf "%.3f", 100 * t / hz / w }')
t_run_pct=$(awk -v r="$total_run" -v w="$wall" 'BEGIN { printf "%.3f", 100 * r / 1e9 / w }')
printf '%-24s %8s %7s %9s %9s %8s\n' "all of wine together" "$wall" \
  "$(awk -v t="$total_ticks" -v hz="$HZ" 'BEGIN { printf "%.2f", t / hz }')" "$t_pct" "$t_run_pct" -
printf '%-24s %8s %7s %9s %9s %8s\n' "  ecfsim (not counted)" "$(probe sim wall)" "$(probe_cpu_s sim)" \
  "$(probe_percent sim)" "$(probe_run_percent sim)" "$(probe_wakes_per_s sim)"
verdict=$(below "$t_run_pct" "$GOAL")
summary "CPU capturing at 9600 baud under wine, all of wine" "${t_run_pct}%" "< ${GOAL}%" "$verdict"
echo "all of wine's processes against the goal of under ${GOAL}% of a core: ${t_run_pct}% ($verdict)"
