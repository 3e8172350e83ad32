# Shared by the benchmark scripts: the real leitmemf in a tmux pane of 80x25,
# ecfsim on pseudo-terminals, and readings of a process's CPU time, wakeups
# and memory from /proc. Whatever a script starts is ended on exit.
#
# A script sets BUILD (the directory holding leitmemf and ecfsim) before it
# sources this file. When BENCH_SUMMARY names a file, each figure is also
# appended to it as one line "figure|value|goal|verdict" (bench/run_all.sh
# gathers them into its table).

set -u
set -o pipefail

: "${BUILD:?BUILD must name the build directory}"
LEITMEMF=$BUILD/leitmemf
ECFSIM=$BUILD/ecfsim
BENCH_NAME=$(basename "$0" .sh)

for p in "$LEITMEMF" "$ECFSIM"; do
  [ -x "$p" ] || { echo "$BENCH_NAME: no $p: build first (cmake --build $BUILD)" >&2; exit 2; }
done
command -v tmux >/dev/null || { echo "$BENCH_NAME: tmux is needed" >&2; exit 2; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/leitmemf-bench.$BENCH_NAME.XXXXXX")
SOCKET="leitmemf-bench-$BENCH_NAME-$$"
HZ=$(getconf CLK_TCK)
SIMS=()      # every ecfsim started, ended on exit
EXTRA=()     # other processes started, ended on exit

bench_cleanup() {
  local code=$? p
  for p in "${EXTRA[@]}" "${SIMS[@]}"; do
    kill -TERM "$p" 2>/dev/null
  done
  tmux -L "$SOCKET" kill-server 2>/dev/null
  rm -f "${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)/$SOCKET"
  for p in "${EXTRA[@]}" "${SIMS[@]}"; do
    wait "$p" 2>/dev/null
  done
  if [ "$code" -ne 0 ] && [ "$code" -ne 130 ]; then
    echo "($BENCH_NAME failed; its files are in $WORK)" >&2
  else
    rm -rf "$WORK"
  fi
  exit "$code"
}
trap bench_cleanup EXIT
trap 'exit 130' INT TERM

die() {
  echo "$BENCH_NAME: $*" >&2
  local s
  for s in $(tmux -L "$SOCKET" list-sessions -F '#{session_name}' 2>/dev/null); do
    echo "--- pane $s ---" >&2
    tmux -L "$SOCKET" capture-pane -p -t "$s" >&2
  done
  exit 1
}

now_ns() { date +%s%N; }

# wait_for SECONDS COMMAND...: until COMMAND succeeds; fails after SECONDS.
wait_for() {
  local limit=$1 end
  shift
  end=$(($(now_ns) + limit * 1000000000))
  until "$@"; do
    [ "$(now_ns)" -lt "$end" ] || return 1
    sleep 0.05
  done
}

# --- ecfsim ---------------------------------------------------------------------

# start_sim NAME ARGS...: ecfsim on a new pseudo-terminal; its path lands in
# $WORK/NAME.pty, its process id in $WORK/NAME.simpid.
start_sim() {
  local name=$1 pid pty
  shift
  "$ECFSIM" "$@" >"$WORK/$name.ecfsim.out" 2>"$WORK/$name.ecfsim.err" &
  pid=$!
  SIMS+=("$pid")
  echo "$pid" >"$WORK/$name.simpid"
  wait_for 5 grep -q '^ecfsim: printer on ' "$WORK/$name.ecfsim.out" ||
    die "ecfsim $* did not start: $(cat "$WORK/$name.ecfsim.err")"
  pty=$(sed -n 's/^ecfsim: printer on //p' "$WORK/$name.ecfsim.out")
  echo "$pty" >"$WORK/$name.pty"
}
sim_pty() { cat "$WORK/$1.pty"; }
sim_pid() { cat "$WORK/$1.simpid"; }

# --- leitmemf in tmux ---------------------------------------------------------------

# The editor leitmemf starts: marks that it ran, sleeps EDIT_SLEEP seconds
# (0 by default), marks that it ended.
EDIT_SLEEP=${EDIT_SLEEP:-0}
mkdir -p "$WORK/bin"
cat >"$WORK/bin/edit" <<EOF
#!/bin/sh
dir=\$(pwd)
touch "\$dir/edit.started"
sleep \${EDIT_SLEEP:-0}
touch "\$dir/edit.ended"
EOF
chmod +x "$WORK/bin/edit"

# start_leitmemf NAME ARGS...: leitmemf with ARGS (always give every port:
# never the machine's own) in its own tmux session NAME, working in
# $WORK/NAME/; its process id lands in $WORK/NAME/pid.
start_leitmemf() {
  local name=$1
  shift
  mkdir -p "$WORK/$name"
  {
    echo '#!/bin/sh'
    echo 'echo $$ >pid'
    printf 'exec %q' "$LEITMEMF"
    printf ' %q' "$@"
    echo
  } >"$WORK/$name/run.sh"
  chmod +x "$WORK/$name/run.sh"
  # The pane stays after leitmemf ends, so that its last screen can be read.
  tmux -L "$SOCKET" -f /dev/null new-session -d -s "$name" -x 80 -y 25 -c "$WORK/$name" \
    "env -i HOME='$WORK' PATH='$WORK/bin:/usr/local/bin:/usr/bin:/bin' TERM=screen LANG=C.UTF-8 EDIT_SLEEP='$EDIT_SLEEP' ./run.sh; echo EXIT=\$?; sleep 3600" ||
    die "tmux did not start"
  wait_for 5 test -s "$WORK/$name/pid" || die "leitmemf did not start in $name"
}
lpid() { cat "$WORK/$1/pid"; }
pane() { tmux -L "$SOCKET" capture-pane -p -t "$1"; }
# shows NAME TEXT: the pane of NAME shows TEXT.
shows() { pane "$1" | grep -qF -- "$2"; }
# wait_screen NAME TEXT SECONDS
wait_screen() { wait_for "$3" shows "$1" "$2" || die "$1 did not show \"$2\" within $3 s"; }
keys() { tmux -L "$SOCKET" send-keys -t "$1" -l -- "$2"; }
key() { tmux -L "$SOCKET" send-keys -t "$1" -- "$2"; }

# What the main menu shows (the scripts wait for it).
# shellcheck disable=SC2034
MENU="Leitura da Memoria Fiscal em arquivo."

# --- what a process costs -----------------------------------------------------------

# The fields of /proc/PID/stat after the command name (which is in
# parentheses and may hold spaces): field N of the line is $((N - 2)) here.
stat_fields() { sed 's/^.*) //' "/proc/$1/stat"; }
# cpu_ticks PID: its own user + system time, in clock ticks.
cpu_ticks() { stat_fields "$1" | awk '{ print $12 + $13 }'; }
# child_ticks PID: user + system time of its children that it waited for.
child_ticks() { stat_fields "$1" | awk '{ print $14 + $15 }'; }
# run_ns PID: time on a CPU of all its threads, in nanoseconds (finer than ticks;
# "%.0f", as mawk's "%d" stops at 2^31, 2.1 s).
run_ns() { cat /proc/"$1"/task/*/schedstat | awk '{ s += $1 } END { printf "%.0f\n", s }'; }
# wakeups PID: its context switches, voluntary and not (every wake-up is one).
wakeups() {
  awk '/^(voluntary|nonvoluntary)_ctxt_switches:/ { s += $2 } END { print s }' /proc/"$1"/task/*/status
}
# vm_kib PID FIELD: VmHWM, VmRSS, ... in KiB.
vm_kib() { awk -v f="$2:" '$1 == f { print $2 }' "/proc/$1/status"; }

# A probe of PID over a stretch of time: probe_start PID KEY, then
# probe_end PID KEY; the figures are in the variables P_<KEY>_*.
probe_start() {
  local k=$2
  printf -v "P_${k}_t0" '%s' "$(now_ns)"
  printf -v "P_${k}_c0" '%s' "$(cpu_ticks "$1")"
  printf -v "P_${k}_k0" '%s' "$(child_ticks "$1")"
  printf -v "P_${k}_r0" '%s' "$(run_ns "$1")"
  printf -v "P_${k}_w0" '%s' "$(wakeups "$1")"
}
probe_end() {
  local k=$2 t0 c0 k0 r0 w0
  t0=P_${k}_t0 c0=P_${k}_c0 k0=P_${k}_k0 r0=P_${k}_r0 w0=P_${k}_w0
  printf -v "P_${k}_wall" '%s' "$(awk -v a="${!t0}" -v b="$(now_ns)" 'BEGIN { printf "%.3f", (b - a) / 1e9 }')"
  printf -v "P_${k}_ticks" '%s' "$(($(cpu_ticks "$1") - ${!c0}))"
  printf -v "P_${k}_cticks" '%s' "$(($(child_ticks "$1") - ${!k0}))"
  printf -v "P_${k}_run" '%s' "$(($(run_ns "$1") - ${!r0}))"
  printf -v "P_${k}_wakes" '%s' "$(($(wakeups "$1") - ${!w0}))"
}
# probe KEY FIELD: one figure of a finished probe.
probe() { local v=P_${1}_$2; echo "${!v}"; }
# Derived figures of a probe.
probe_cpu_s() { awk -v t="$(probe "$1" ticks)" -v hz="$HZ" 'BEGIN { printf "%.2f", t / hz }'; }
probe_child_s() { awk -v t="$(probe "$1" cticks)" -v hz="$HZ" 'BEGIN { printf "%.2f", t / hz }'; }
probe_percent() {
  awk -v t="$(probe "$1" ticks)" -v hz="$HZ" -v w="$(probe "$1" wall)" 'BEGIN { printf "%.3f", 100 * t / hz / w }'
}
probe_run_percent() {
  awk -v r="$(probe "$1" run)" -v w="$(probe "$1" wall)" 'BEGIN { printf "%.3f", 100 * r / 1e9 / w }'
}
probe_wakes_per_s() {
  awk -v n="$(probe "$1" wakes)" -v w="$(probe "$1" wall)" 'BEGIN { printf "%.0f", n / w }'
}

# below VALUE GOAL: "met" when VALUE < GOAL, else "MISSED".
below() { awk -v v="$1" -v g="$2" 'BEGIN { print (v < g) ? "met" : "MISSED" }'; }
# ratio A B: A / B to two places ("-" when B is 0).
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) print "-"; else printf "%.2f", a / b }'; }

# summary FIGURE VALUE GOAL VERDICT: one line for bench/run_all.sh's table.
summary() {
  [ -n "${BENCH_SUMMARY:-}" ] || return 0
  printf '%s|%s|%s|%s\n' "$1" "$2" "$3" "$4" >>"$BENCH_SUMMARY"
}

# --- a copy of a stream: how fast, how whole -------------------------------------------

# mtime_ns FILE: when FILE was last written, in nanoseconds since the epoch
# (the clock of now_ns).
mtime_ns() { stat -c %.9Y "$1" | tr -d .; }
# throughput BYTES NANOSECONDS: MiB/s to two places.
throughput() { awk -v b="$1" -v ns="$2" 'BEGIN { printf "%.2f", b / 1048576 / (ns / 1e9) }'; }
# seconds NANOSECONDS: seconds to three places.
seconds() { awk -v ns="$1" 'BEGIN { printf "%.3f", ns / 1e9 }'; }
# bytes_lost EXPECTED GOT: the bytes of file EXPECTED missing from the end of
# file GOT or different in it.
bytes_lost() {
  local e g short diff
  e=$(stat -c %s "$1")
  g=$(stat -c %s "$2")
  short=$((e > g ? e - g : 0))
  diff=$(cmp -l "$1" "$2" 2>/dev/null | wc -l)
  echo $((short + diff))
}

# reading_frame FILE: the command of a reading by dates (1 January 1995 to
# 31 December 1995) as leitmemf sends it, ESC 08 010195311295 R framed, for
# a reference reader to send to its own printer.
reading_frame() { printf '\002\021\000\033\010010195311295R\332\002' >"$1"; }

# to_status_report NAME: in leitmemf's session NAME, from the main menu to
# the status report of a reading by dates (1 January 1995 to 31 December
# 1995), where the next key starts the capture.
to_status_report() {
  wait_screen "$1" "$MENU" 10
  keys "$1" 1
  wait_screen "$1" "(D/C)" 5
  keys "$1" D
  wait_screen "$1" "Data Inicial:" 5
  keys "$1" 010195311295
  wait_screen "$1" "ACK 00 00" 10
}

# --- two processors of their own -----------------------------------------------------

# pick_cpus: READER_CPU and WRITER_CPU, two processors this script may use,
# for a reader and the writer it reads from; empty when taskset is missing
# or only one processor is ours. Pinned, a run neither shares a core with its
# writer nor moves between processors, and two runs compare fairly.
pick_cpus() {
  READER_CPU= WRITER_CPU=
  command -v taskset >/dev/null || return 0
  local cpus
  cpus=$(awk '/^Cpus_allowed_list:/ { print $2 }' /proc/self/status | tr ',' '\n' |
    awk -F- '{ if (NF == 2) for (i = $1; i <= $2; i++) print i; else print $1 }')
  [ "$(echo "$cpus" | wc -l)" -ge 2 ] || return 0
  # The reader apart from the first processor, where the system's own work
  # tends to land; the writer on another core than the reader's, where the
  # topology tells.
  READER_CPU=$(echo "$cpus" | sed -n 2p)
  local siblings c
  siblings=$(tr ',' '\n' <"/sys/devices/system/cpu/cpu$READER_CPU/topology/thread_siblings_list" 2>/dev/null |
    awk -F- '{ if (NF == 2) for (i = $1; i <= $2; i++) print i; else print $1 }')
  for c in $cpus; do
    [ "$c" != "$READER_CPU" ] || continue
    echo "$siblings" | grep -qx "$c" && continue
    WRITER_CPU=$c
    [ "$c" != "$(echo "$cpus" | sed -n 1p)" ] && break
  done
  [ -n "$WRITER_CPU" ] || WRITER_CPU=$(echo "$cpus" | sed -n 1p)
}
# pin PID CPU: keeps process PID (all its threads) on CPU, when CPU is set.
pin() { [ -z "$2" ] || taskset -a -p -c "$2" "$1" >/dev/null; }
