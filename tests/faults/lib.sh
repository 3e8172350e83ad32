# Shared by the fault table's end-to-end rows: everything of tests/e2e/lib.sh
# (the real leitmemf in a tmux pane of 80x25, ecfsim on a pseudo-terminal,
# bounded waits, cleanup on exit), and what these rows need besides: more
# than one simulator in a run, a device reached through a symlink, the
# program's CPU time, and the state of the terminal and of the device as
# seen from outside.
#
# Every process a row starts is ended by its own id on the way out.

. "$(dirname "${BASH_SOURCE[0]}")/../e2e/lib.sh"

# Simulators beyond the first: name -> the id of the time limit around it.
declare -A SIMS=()
# Their pseudo-terminals: name -> path.
declare -A SIM_PTYS=()
# Set once the program was started by run_leitmemf_on.
FLAGS_AT_EXIT=
# What runs on the way out, before the shared cleanup.
FAULTS_ON_EXIT=()

faults_cleanup() {
  local code=$?
  local name hook pid
  # The program first: with its printers gone it would look for them again.
  # Only while that id is still our program's, and only once.
  if [ -s "$WORK/leitmemf.pid" ]; then
    pid=$(cat "$WORK/leitmemf.pid")
    if [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$(readlink -f "$LEITMEMF")" ]; then
      kill -KILL "$pid" 2>/dev/null
    fi
    rm -f "$WORK/leitmemf.pid"
  fi
  end_panes
  for name in "${!SIMS[@]}"; do
    kill -TERM "${SIMS[$name]}" 2>/dev/null
  done
  for name in "${!SIMS[@]}"; do
    wait "${SIMS[$name]}" 2>/dev/null
  done
  for hook in "${FAULTS_ON_EXIT[@]}"; do
    eval "$hook"
  done
  (exit "$code")
  cleanup
}
trap faults_cleanup EXIT

# start_named_sim NAME ARGS...: another ecfsim on a new pseudo-terminal;
# sets SIMS[NAME] and SIM_PTYS[NAME].
start_named_sim() {
  local name=$1
  shift
  timeout -s TERM "$E2E_LIMIT" "$ECFSIM" "$@" >"$WORK/ecfsim.$name.out" 2>"$WORK/ecfsim.$name.err" &
  SIMS[$name]=$!
  local i pty
  for i in $(seq 100); do
    pty=$(sed -n 's/^ecfsim: printer on //p' "$WORK/ecfsim.$name.out")
    if [ -n "$pty" ]; then
      SIM_PTYS[$name]=$pty
      return 0
    fi
    kill -0 "${SIMS[$name]}" 2>/dev/null || fail "ecfsim $name ended: $(cat "$WORK/ecfsim.$name.err")"
    sleep 0.05
  done
  fail "ecfsim $name gave no pseudo-terminal"
}

# kill_sim WRAPPER: the simulator under that time limit ends in the middle of
# whatever it sends; its pseudo-terminal hangs up, as the line of a printer
# whose cable is pulled goes dead. SIGTERM, so that its record of what it
# sent is complete (SIGKILL would lose the record's last bytes, not the
# line's). Waits for it.
kill_sim() {
  local wrapper=$1 child
  child=$(pgrep -P "$wrapper")
  [ -n "$child" ] || fail "no simulator under $wrapper"
  kill -TERM "$child"
  wait "$wrapper" 2>/dev/null
  return 0
}

# point_link LINK TARGET: LINK leads to TARGET from one moment to the next.
point_link() {
  ln -sfn "$2" "$1.new" && mv -Tf "$1.new" "$1" || fail "cannot point $1 at $2"
}

# run_leitmemf_on DEVICE [PREFIX...]: like run_leitmemf, with COM1 on DEVICE
# and the program started through PREFIX (setpriv, say). When it ends, the
# flags of the terminal's open file land in $WORK/flags.exit.
run_leitmemf_on() {
  local device=$1
  shift
  local prefix=""
  local word
  for word in "$@"; do prefix+="'$word' "; done
  rm -f "$WORK/leitmemf.pid" "$WORK/flags.exit"
  FLAGS_AT_EXIT=1
  # The open file's flags are looked at the moment the program has ended,
  # before the shell can change them.
  run_line "sh -c 'echo \$\$ >\"$WORK/leitmemf.pid\"; exec $prefix\"$LEITMEMF\" --com1 \"$device\" --com2 none --com3 none --com4 none' ; rc=\$?; grep '^flags' /proc/self/fdinfo/0 >'$WORK/flags.exit'; echo EXIT=\$rc"
  local i
  for i in $(seq 100); do
    [ -s "$WORK/leitmemf.pid" ] && return 0
    sleep 0.05
  done
  fail "leitmemf did not start"
}

# make_launcher FILE LINE...: a script that runs the shell lines LINE... and
# then the command it is given; a prefix for run_leitmemf_on that sets
# limits or the environment without quoting trouble.
make_launcher() {
  local file=$1 line
  shift
  {
    echo '#!/bin/sh'
    for line in "$@"; do echo "$line"; done
    echo 'exec "$@"'
  } >"$file"
  chmod +x "$file"
}

# The pane's terminal modes that a full-screen program may turn on, as tmux
# keeps them: mouse reporting, the keypad's modes, the alternate screen.
terminal_modes() {
  tmux -L "$SOCKET" display -p \
    'mouse=#{mouse_any_flag}#{mouse_standard_flag}#{mouse_button_flag}#{mouse_sgr_flag}#{mouse_utf8_flag} keypad=#{keypad_flag}#{keypad_cursor_flag} alternate=#{alternate_on}'
}

# The main menu back and answering: "1" opens the reading's question, ESC
# closes it again.
menu_answers() {
  wait_screen "Leitura da Memoria Fiscal em arquivo." 10
  keys 1
  wait_screen "Emissao por Data ou Contador de Reducoes? (D/C)" 5
  key Escape
  wait_gone "Emissao por Data ou Contador de Reducoes? (D/C)" 5
}

# cpu_ms PID: the processor time the process has used so far, in ms.
cpu_ms() {
  local ticks
  ticks=$(awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null) || return 1
  echo $((ticks * 1000 / $(getconf CLK_TCK)))
}

# The pane's terminal as its shell sees it: the settings and the open file's
# flags (O_NONBLOCK left on it would break the programs run after).
# pane_terminal FILE
pane_terminal() {
  rm -f "$1" "$1.tmp"
  run_line "{ stty -a; grep '^flags' /proc/self/fdinfo/0; } >'$1.tmp' && mv '$1.tmp' '$1'"
  wait_file "$1" 5
}

# terminal_restored BEFORE: the pane's terminal is as BEFORE says, its shell
# still answers, and the alternate screen is off.
terminal_restored() {
  local before=$1 after="$1.after"
  if [ -n "$FLAGS_AT_EXIT" ]; then
    wait_file "$WORK/flags.exit" 5
    local was now
    was=$(grep '^flags' "$before" | awk '{ print $2 }')
    now=$(awk '{ print $2 }' "$WORK/flags.exit")
    if [ "$now" != "$was" ]; then
      if [ $((8#$now ^ 8#$was)) -eq $((8#4000)) ]; then
        fail "the terminal's open file was left non-blocking (flags $was, now $now): every program run" \
          "after it in this terminal gets EAGAIN from a read or write that would wait"
      fi
      fail "the program left the terminal's open file with other flags: $now, not $was"
    fi
  fi
  run_line "echo alive-\$((6 * 7))"
  wait_screen "alive-42" 5
  pane_terminal "$after"
  diff "$before" "$after" || fail "the terminal is not as it was"
  grep -q ' icanon ' "$after" && grep -q ' echo ' "$after" || fail "the terminal is not in its normal mode"
  [ "$(tmux -L "$SOCKET" display -p '#{alternate_on}')" = "0" ] || fail "the alternate screen is still on"
}

# Sets a device up the way no program of ours would leave it, so that
# putting it back is seen: another speed, two stop bits, a cooked line.
# Gives its settings.
device_cooked() {
  stty -F "$1" 4800 cstopb icanon echo icrnl opost || fail "cannot set $1"
  stty -F "$1" -g
}

device_settings() { stty -F "$1" -g; }

# The bytes of a file from offset FROM (0-based) on, COUNT of them.
bytes_of() { tail -c +"$(($2 + 1))" "$1" | head -c "$3"; }

# common_prefix A B: how many bytes A and B have in common from their start.
common_prefix() {
  local out
  out=$(cmp -- "$1" "$2" 2>&1)
  case "$out" in
    "") file_size "$1" ;;
    *" differ: "*) echo $(($(echo "$out" | sed -n 's/.* differ: [a-z]* \([0-9]*\),.*/\1/p') - 1)) ;;
    *"EOF on "*" after byte "*) echo "$out" | sed -n 's/.*EOF on .* after byte \([0-9]*\).*/\1/p' ;;
    *"EOF on "*" is empty"*) echo 0 ;;
    *) fail "cannot compare $1 and $2: $out" ;;
  esac
}

# wait_size FILE BYTES SECONDS: until FILE holds at least BYTES.
wait_size() {
  local file=$1 size=$2 limit=$3 end
  end=$(($(date +%s%N) + limit * 1000000000))
  while [ "$(date +%s%N)" -lt "$end" ]; do
    [ -e "$file" ] && [ "$(file_size "$file")" -ge "$size" ] && return 0
    sleep 0.1
  done
  fail "$file did not reach $size bytes within $limit s"
}

# line_dies_mid_reading LINK: the program, in a new pane, is given COM1 as
# the symlink LINK to a printer with a reading of 200000 bytes, and takes
# that reading; once the printer has sent 6000 bytes the symlink goes and the
# printer is killed, its pseudo-terminal hung up, as a pulled cable leaves
# it. What the printer sent is in $WORK/sent.1; PTY still names the dead
# pseudo-terminal.
line_dies_mid_reading() {
  local link=$1
  start_sim --size 200000 --record "$WORK/sent.1"
  point_link "$link" "$PTY"
  start_pane
  run_leitmemf_on "$link"
  wait_screen "Leitura da Memoria Fiscal em arquivo." 10

  step "a reading, its printer killed half-way"
  ask_reading 010195311295
  wait_screen "ACK 00 00" 10
  keys x
  wait_screen "Recebendo Leitura da Memoria Fiscal" 5
  wait_size "$WORK/sent.1" 6000 20
  # The link goes first, so that it never leads to a number the kernel has
  # given to someone else's pseudo-terminal in the meantime.
  rm -f "$link"
  kill_sim "$SIM_PID"
  SIM_PID=
}

# The row's end: every check passed. (A fault the row finds fails it, even
# one already known: a row either passes or fails.)
finish() {
  echo "PASS: $E2E_NAME $*"
}

# leitmemf_in_window DEVICE NAME: leitmemf with COM1 on DEVICE and no other
# port, in a tmux window of its own, run to its end; its standard error and
# exit status land in $WORK/NAME.err and $WORK/NAME.rc, and are shown.
leitmemf_in_window() {
  local device=$1 name=$2
  tmux -L "$SOCKET" new-window -d -n "$name" \
    "cd '$WORK/run' && '$LEITMEMF' --com1 '$device' --com2 none --com3 none --com4 none 2>'$WORK/$name.err'; echo \$? >'$WORK/$name.rc.tmp'; mv '$WORK/$name.rc.tmp' '$WORK/$name.rc'; sleep 60"
  wait_file "$WORK/$name.rc" 10
  echo "  exit status $(cat "$WORK/$name.rc"): $(cat "$WORK/$name.err")"
}
