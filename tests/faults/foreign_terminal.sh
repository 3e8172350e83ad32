#!/usr/bin/env bash
# COM1 named as a terminal that is not a serial line of ours: another
# window's terminal (by its own path and through a symlink), the program's
# own terminal as /dev/tty and as /dev/stdin.
#
# What must hold: the program is refused before it takes the screen, with
# one line on its standard error that names the device and says it is not
# taken, and exit status 1; the other window's terminal keeps its settings
# (stty -a before and after) and what is typed there still reaches its
# shell.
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
finish
