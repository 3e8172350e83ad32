#!/usr/bin/env bash
# The line dies in the middle of a reading, and COM1 was named by a name that
# is not the device's own (here a symlink of the operator's to the printer's
# pseudo-terminal). The kernel gives that pseudo-terminal's number to the
# next one made: here, where it can be had, a terminal with a shell in it,
# as another user's terminal window would be; then the name leads even to a
# printer again.
#
# What must hold: the program never opens what the name leads to after the
# line died, whatever it is: the other terminal is left as it was (its
# settings, and what is typed there reaches the shell there), the new printer
# is not taken either, and the capture file keeps what came before the line
# died, in order, and nothing else. The operator leaves at the time-out
# prompt.
#
# It runs alone (RUN_SERIAL), so that no other test takes the dead printer's
# number first.
. "$(dirname "$0")/lib.sh"

LINK="$WORK/com1"

# While the case is built the link leads nowhere, so that the program never
# meets a number that some other program got meanwhile.
line_dies_mid_reading "$LINK"
dead_pty=$PTY

# opened_by_program DEVICE: whether the program holds DEVICE open.
opened_by_program() { ls -l "/proc/$(leitmemf_pid)/fd" | grep -qF -- "-> $1"; }

step "a terminal gets the dead printer's number, where it can"
# The kernel gives the lowest free number: new windows until one has it.
sleep 0.2
other=
for i in $(seq 12); do
  tmux -L "$SOCKET" new-window -d -n "other$i" -c "$WORK" \
    "env -i HOME='$WORK' PATH='/usr/bin:/bin' TERM=screen PS1='other\$ ' bash --norc --noprofile -i"
  if [ "$(tmux -L "$SOCKET" display -p -t "other$i" '#{pane_tty}')" = "$dead_pty" ]; then
    other="other$i"
    break
  fi
done
if [ -n "$other" ]; then
  stty -a -F "$dead_pty" >"$WORK/other.stty.before"
  point_link "$LINK" "$dead_pty"
  wait_screen "Aguardando recepcao!" 5
  # A line that looked for its device would have done so every half second.
  sleep 2
  still_running
  opened_by_program "$dead_pty" && fail "the program opened $dead_pty, another program's terminal"
  for i in 1 2 3; do
    tmux -L "$SOCKET" send-keys -t "$other" -l "echo typed-$i >>'$WORK/other.out'"
    tmux -L "$SOCKET" send-keys -t "$other" Enter
    sleep 0.3
  done
  sleep 1
  typed=$(grep -c typed "$WORK/other.out" 2>/dev/null)
  echo "  ${typed:-0} of 3 lines typed in the other terminal reached its shell"
  [ "${typed:-0}" -eq 3 ] || fail "lines typed in the other terminal were lost"
  stty -a -F "$dead_pty" >"$WORK/other.stty.after"
  diff "$WORK/other.stty.before" "$WORK/other.stty.after" || fail "the other terminal's settings were changed"
  tmux -L "$SOCKET" kill-window -t "$other"
else
  echo "  the number $dead_pty went to another program meanwhile: that part of the case cannot be built now"
fi

step "the name leads to a printer again: it is not taken either"
start_named_sim second --noise 41 42 03 --record "$WORK/sent.2"
point_link "$LINK" "${SIM_PTYS[second]}"
sleep 2
still_running
opened_by_program "${SIM_PTYS[second]}" && fail "the program took the new pseudo-terminal behind the old name"
wait_screen "Aguardando recepcao!" 5

step "the operator gives up at the time-out prompt"
keys x
wait_screen "TIMEOUT DE RECEPCAO - Retentar (S/N)?" 5
keys N
wait_exit 10 >/dev/null
# What came before the line died, from the first printer's data on (after
# the detection's reply and the reading's ACK and status bytes), and nothing
# from anywhere else.
got="$WORK/run/leitmemf.txt"
size=$(file_size "$got")
kept=$(common_prefix "$got" <(tail -c +7 "$WORK/sent.1"))
echo "  $size bytes in the capture file, $kept of them the first printer's, in order"
[ "$size" -gt 0 ] || fail "nothing of the first printer's stream was kept"
[ "$kept" -eq "$size" ] || fail "$((size - kept)) bytes that the first printer did not send are in the capture file"
finish
