#!/usr/bin/env bash
# COM1 named as a terminal that is not a serial line of ours: another
# window's terminal (by its own path and through a symlink), the program's
# own terminal as /dev/tty and as /dev/stdin; and as a pseudo-terminal that
# ecfsim has just made, with the machine as it is and with 3000 processes
# more.
#
# What must hold: the program is refused before it takes the screen, with
# one line on its standard error that names the device and says it is not
# taken, and exit status 1; the other window's terminal keeps its settings
# (stty -a before and after) and what is typed there still reaches its
# shell. The fresh pseudo-terminal is taken, crowd or not; the time to the
# first screen is shown for both (a figure, not a check: it is the
# machine's).
. "$(dirname "$0")/lib.sh"

start_pane
other_tty=$(tmux -L "$SOCKET" display -p '#{pane_tty}')
[ -n "$other_tty" ] || fail "no terminal for the pane"
ln -s "$other_tty" "$WORK/com1"
stty -a -F "$other_tty" >"$WORK/other.stty.before"

# refused DEVICE NAME: the program with COM1 on DEVICE is refused in one
# line that names it, with exit status 1.
refused() {
  local device=$1 name=$2
  leitmemf_in_window "$device" "$name"
  local rc lines
  rc=$(cat "$WORK/$name.rc")
  lines=$(wc -l <"$WORK/$name.err")
  [ "$rc" -eq 1 ] || fail "the program was not refused (exit status $rc)"
  [ "$lines" -eq 1 ] || fail "the program said $lines lines, not one: $(cat "$WORK/$name.err")"
  grep -qF -- "COM1: $device: not taken: it is " "$WORK/$name.err" || fail "the message does not name $device as not taken"
}

step "another window's terminal"
refused "$other_tty" other
step "the same through a symlink"
refused "$WORK/com1" linked
step "the program's own terminal"
refused /dev/tty tty
refused /dev/stdin stdin

step "the other window's terminal is as it was"
stty -a -F "$other_tty" >"$WORK/other.stty.after"
diff "$WORK/other.stty.before" "$WORK/other.stty.after" || fail "the other window's terminal settings changed"
run_line "echo typed-\$((6 * 7)) >'$WORK/typed.out'"
wait_file "$WORK/typed.out" 5
grep -qx "typed-42" "$WORK/typed.out" || fail "what was typed in the other window did not reach its shell"

# first_screen NAME: ms from starting the program on a fresh ecfsim until
# its main menu shows, into $WORK/NAME.ms; the program then leaves with 0.
first_screen() {
  local name=$1 start now
  start_named_sim "$name" --fast
  PTY=${SIM_PTYS[$name]}
  start=$(date +%s%N)
  run_leitmemf
  until screen | grep -qF "Leitura da Memoria Fiscal em arquivo."; do
    now=$(date +%s%N)
    [ $(((now - start) / 1000000000)) -lt 10 ] || fail "the pane did not show the main menu within 10 s"
    kill -0 "$(leitmemf_pid)" 2>/dev/null || fail "the program on a fresh pseudo-terminal ended: $(screen | grep leitmemf)"
    sleep 0.01
  done
  now=$(date +%s%N)
  echo $(((now - start) / 1000000)) >"$WORK/$name.ms"
  key Escape
  local code
  code=$(wait_exit 10)
  [ "$code" = "0" ] || fail "exit code $code"
  run_line clear
}

CROWD=()
end_crowd() { [ "${#CROWD[@]}" -eq 0 ] || kill "${CROWD[@]}" 2>/dev/null; }
FAULTS_ON_EXIT+=(end_crowd)

step "a pseudo-terminal ecfsim has just made is taken"
first_screen fresh
processes=$(ls -d /proc/[0-9]* 2>/dev/null | wc -l)
echo "  first screen in $(cat "$WORK/fresh.ms") ms with $processes processes"
step "the same with 3000 processes more"
for ((i = 0; i < 3000; ++i)); do
  sleep "$E2E_LIMIT" &
  CROWD+=($!)
done
first_screen crowded
processes=$(ls -d /proc/[0-9]* 2>/dev/null | wc -l)
echo "  first screen in $(cat "$WORK/crowded.ms") ms with $processes processes"
end_crowd
CROWD=()
finish
