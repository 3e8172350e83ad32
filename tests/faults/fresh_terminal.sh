#!/usr/bin/env bash
# COM1 on a pseudo-terminal made just now, which nobody has as a terminal,
# whose device number is that of another window's terminal: a devpts
# instance of the row's own (in a mount namespace of its own) numbers its
# terminals from 0 again, as a container's does, so a number says nothing of
# whose a terminal is.
#
# What must hold: the fresh pseudo-terminal is taken: the main menu comes,
# the printer is found, a key at the menu is answered and ESC ends with 0;
# the other window is still there.
. "$(dirname "$0")/namespace.sh"
in_own_mount_namespace "$0" "$@"
. "$(dirname "$0")/lib.sh"

start_pane
tmux -L "$SOCKET" new-window -d -n other "env -i PATH=/usr/bin:/bin bash --norc --noprofile -i"
other_tty=$(tmux -L "$SOCKET" display -p -t other '#{pane_tty}')
index=${other_tty#/dev/pts/}
case $index in
  '' | *[!0-9]*) fail "the other window's terminal is not a pseudo-terminal: $other_tty" ;;
esac
[ "$index" -le 64 ] || { echo "the other window's terminal is number $index: too many to hold: skipped"; exit 77; }
other_numbers=$(stat -L -c %t:%T "$other_tty")

if ! mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts /dev/pts 2>/dev/null ||
  ! mount --bind /dev/pts/ptmx /dev/ptmx 2>/dev/null; then
  echo "cannot make pseudo-terminals of the row's own here: skipped"
  exit 77
fi
step "pseudo-terminals of the row's own, numbered up to the other window's ($index)"
for ((i = 0; i < index; ++i)); do start_named_sim "hold$i" --fast; done
start_sim --fast
[ "$PTY" = "/dev/pts/$index" ] || fail "the printer's pseudo-terminal is $PTY, not number $index"
[ "$(stat -L -c %t:%T "$PTY")" = "$other_numbers" ] || fail "the printer's pseudo-terminal has not the other window's device number"

step "the fresh pseudo-terminal with the other window's number is taken"
run_leitmemf
wait_screen "Leitura da Memoria Fiscal em arquivo." 10
still_running
key Escape
code=$(wait_exit 10)
[ "$code" = "0" ] || fail "exit code $code"
tmux -L "$SOCKET" list-windows -F '#{window_name}' | grep -qx other || fail "the other window has gone"
finish
