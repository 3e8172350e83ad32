#!/usr/bin/env bash
# The line dies in the middle of a reading and the name given for COM1 (here
# through a symlink) is the dead pseudo-terminal's. The kernel gives that
# number to the next pseudo-terminal made: here a terminal with a shell in
# it, as another user's terminal window would be.
#
# What must hold: the program does not take that terminal for its printer:
# what is typed there reaches the shell there, and none of it lands in the
# capture file; once the symlink leads to a printer again the reading goes on
# and ends, the bytes from before the line died kept in order.
#
# Pseudo-terminal numbers of the row's own: in a mount namespace with a
# devpts instance of its own, no other program (of this test run or any
# other on the machine) can take the dead printer's number first. Where
# that cannot be made the row runs among everyone's numbers, and skips when
# another program got the number.
. "$(dirname "$0")/namespace.sh"
FAULTS_NAMESPACE_SETUP='if mount -t devpts -o newinstance,ptmxmode=0666 devpts /dev/pts 2>/dev/null; then
  mount --bind /dev/pts/ptmx /dev/ptmx 2>/dev/null || umount /dev/pts; fi' own_mount_namespace "$@"
. "$(dirname "$0")/lib.sh"

LINK="$WORK/com1"

# While the case is built the link leads nowhere, so that the program never
# meets a number that some other program got meanwhile.
line_dies_mid_reading "$LINK"
dead_pty=$PTY

step "a terminal gets the dead printer's number"
# The kernel gives the lowest free number: new windows until one has it.
sleep 0.2
other_tty=
for i in $(seq 12); do
  tmux -L "$SOCKET" new-window -d -n "other$i" -c "$WORK" \
    "env -i HOME='$WORK' PATH='/usr/bin:/bin' TERM=screen PS1='other\$ ' bash --norc --noprofile -i"
  if [ "$(tmux -L "$SOCKET" display -p -t "other$i" '#{pane_tty}')" = "$dead_pty" ]; then
    other_tty=$dead_pty
    other="other$i"
    break
  fi
done
if [ -z "$other_tty" ]; then
  echo "the number $dead_pty went to another program: the case cannot be built now: skipped"
  exit 77
fi
# The name is back, and leads to that terminal.
point_link "$LINK" "$dead_pty"
wait_screen "Aguardando recepcao!" 5
# The line looks for its device every half second.
sleep 2
still_running
hijacked=
if ls -l "/proc/$(leitmemf_pid)/fd" | grep -qF -- "-> $other_tty"; then
  hijacked=1
  known_fault "the program opened $other_tty, another program's terminal that got the dead printer's number," \
    "and reads its keys into the capture (platform/hosted/serial_line.cpp, SerialLine::look_again:" \
    "a pseudo-terminal that has hung up never comes back, its path only leads to a new one)"
fi
for i in 1 2 3; do
  tmux -L "$SOCKET" send-keys -t "$other" -l "echo typed-$i >>'$WORK/other.out'"
  tmux -L "$SOCKET" send-keys -t "$other" Enter
  sleep 0.3
done
sleep 1
typed=$(grep -c typed "$WORK/other.out" 2>/dev/null)
echo "  ${typed:-0} of 3 lines typed in the other terminal reached its shell"
[ -n "$hijacked" ] || [ "${typed:-0}" -eq 3 ] || fail "lines typed in the other terminal were lost"

step "the other terminal goes; the symlink leads to a printer again"
tmux -L "$SOCKET" kill-window -t "$other"
start_named_sim second --noise 41 42 03 --record "$WORK/sent.2"
point_link "$LINK" "${SIM_PTYS[second]}"
wait_file "$EDITS/copy.0" 15
got="$EDITS/copy.0"
size=$(file_size "$got")
[ "$(tail -c 3 "$got" | od -An -tx1 | tr -d ' \n')" = "42421a" ] || [ "$(tail -c 3 "$got" | od -An -tx1 | tr -d ' \n')" = "41421a" ] ||
  fail "the file does not end with what the new printer sent"
# The first printer's bytes, from its start, in order; then only what the new
# printer sent, unless the other terminal's keys got in between.
kept=$(common_prefix "$got" <(tail -c +7 "$WORK/sent.1"))
foreign=$((size - 3 - kept))
echo "  $kept bytes kept from the first printer, $foreign bytes from elsewhere before the new printer's"
[ "$kept" -gt 0 ] || fail "nothing of the first printer's stream was kept"
if [ -z "$hijacked" ]; then
  [ "$foreign" -eq 0 ] || fail "$foreign bytes that no printer sent are in the capture file"
fi
wait_screen "Leitura da Memoria Fiscal em arquivo." 10
key Escape
code=$(wait_exit 10)
[ "$code" = "0" ] || fail "exit code $code"
finish
