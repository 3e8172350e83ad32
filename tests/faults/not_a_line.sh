#!/usr/bin/env bash
# A port named as something that is no printer's line:
#   zero   COM1 on /dev/zero (a device that is not a terminal)
#   fifo   COM1 on a FIFO
#   ptmx   COM1 on /dev/ptmx (each open of it makes a new pseudo-terminal)
#   twice  COM1 and COM2 on one device (by its path and through a symlink)
#   ecfsim ecfsim --device /dev/tty (the caller's own terminal)
#
# What must hold: refused before the screen is taken, in one line on
# standard error that names the device and says why, exit status 1; /dev/zero
# and the FIFO are never opened (strace sees no open of them, only the look
# at what the name leads to, O_PATH, which opens nothing); the terminal
# ecfsim was started in keeps its settings.
. "$(dirname "$0")/lib.sh"

mode=${1:?which: zero, fifo, ptmx, twice or ecfsim}

# in_window NAME COMMAND...: COMMAND in a tmux window of its own, run to its
# end; its standard error and exit status land in $WORK/NAME.err and
# $WORK/NAME.rc, and are shown.
in_window() {
  local name=$1 command="" word
  shift
  for word in "$@"; do command+=" '$word'"; done
  tmux -L "$SOCKET" new-window -d -n "$name" \
    "cd '$WORK/run' && $command 2>'$WORK/$name.err'; echo \$? >'$WORK/$name.rc.tmp'; mv '$WORK/$name.rc.tmp' '$WORK/$name.rc'; sleep 60"
  wait_file "$WORK/$name.rc" 10
  echo "  exit status $(cat "$WORK/$name.rc"): $(cat "$WORK/$name.err")"
}

# refused NAME TEXT: the run NAME ended with status 1 and said TEXT, in one line.
refused() {
  local name=$1 text=$2 rc lines
  rc=$(cat "$WORK/$name.rc")
  lines=$(wc -l <"$WORK/$name.err")
  [ "$rc" -eq 1 ] || fail "not refused (exit status $rc)"
  [ "$lines" -eq 1 ] || fail "$lines lines, not one: $(cat "$WORK/$name.err")"
  grep -qF -- "$text" "$WORK/$name.err" || fail "it does not say: $text"
}

# never_opened DEVICE NAME: ...and the trace of the run NAME shows no open of
# DEVICE (an O_PATH look at it opens nothing), and no open through a look.
never_opened() {
  local device=$1 name=$2 opens
  [ -s "$WORK/$name.trace" ] || fail "no trace of the run"
  grep -q 'open' "$WORK/$name.trace" || fail "the trace shows no open at all: strace did not trace"
  opens=$(grep -F -e "\"$device\"" -e '"/proc/self/fd/' "$WORK/$name.trace" | grep 'open' | grep -v 'O_PATH')
  [ -z "$opens" ] || fail "$device was opened: $opens"
}

# unopened DEVICE NAME: leitmemf with COM1 on DEVICE, under strace.
unopened() {
  local device=$1 name=$2
  command -v strace >/dev/null 2>&1 || { echo "strace is not installed: skipped"; exit 77; }
  in_window "$name" strace -f -qq -e trace=open,openat,openat2 -o "$WORK/$name.trace" \
    "$LEITMEMF" --com1 "$device" --com2 none --com3 none --com4 none
  refused "$name" "COM1: $device: not a serial device"
  never_opened "$device" "$name"
}

start_pane
case $mode in
  zero)
    step "/dev/zero is refused unopened"
    unopened /dev/zero zero
    ;;
  fifo)
    step "a FIFO is refused unopened"
    mkfifo "$WORK/fifo"
    unopened "$WORK/fifo" fifo
    ;;
  ptmx)
    step "/dev/ptmx is refused"
    in_window ptmx "$LEITMEMF" --com1 /dev/ptmx --com2 none --com3 none --com4 none
    refused ptmx "COM1: /dev/ptmx: not taken: it is the pseudo-terminal multiplexer"
    ;;
  twice)
    start_sim --fast
    ln -s "$PTY" "$WORK/com2"
    step "one device for COM1 and COM2"
    in_window twice "$LEITMEMF" --com1 "$PTY" --com2 "$WORK/com2" --com3 none --com4 none
    refused twice "COM2: $WORK/com2: is named twice (COM1 is the same device)"
    step "the same device by the same path"
    in_window same "$LEITMEMF" --com1 none --com2 "$PTY" --com3 none --com4 "$PTY"
    refused same "COM4: $PTY: is named twice (COM2 is the same device)"
    ;;
  ecfsim)
    step "ecfsim --device /dev/tty is refused, the terminal left as it was"
    tmux -L "$SOCKET" new-window -d -n ecfsim \
      "stty -g >'$WORK/before'; '$ECFSIM' --device /dev/tty 2>'$WORK/ecfsim-tty.err'; echo \$? >'$WORK/rc.tmp'; stty -g >'$WORK/after'; mv '$WORK/rc.tmp' '$WORK/ecfsim-tty.rc'; sleep 60"
    wait_file "$WORK/ecfsim-tty.rc" 10
    echo "  exit status $(cat "$WORK/ecfsim-tty.rc"): $(cat "$WORK/ecfsim-tty.err")"
    refused ecfsim-tty "ecfsim: /dev/tty: not taken: it is this program's own terminal"
    cmp -s "$WORK/before" "$WORK/after" || fail "the terminal's settings changed: $(cat "$WORK/before") -> $(cat "$WORK/after")"
    ;;
  *) fail "no such mode: $mode" ;;
esac
finish "$mode"
