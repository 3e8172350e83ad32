#!/usr/bin/env bash
# How late a printer may answer the detection: its status request waits
# 100 ms for the reply, and the UART shows a reply below its FIFO's trigger
# level only after its character time-out of four character times (4.2 ms
# at 9600 baud), so a printer that answers within about 95 ms is found and
# one that answers later is not. ecfsim answers after a set delay, its
# three bytes at once (--fast), and leitmemf reads with nobody at the
# keyboard (--read), which tries the detection twice and says each miss.
#
#   detection_window.sh [DELAY:found|missed]...
. "$(dirname "$0")/lib.sh"

# detection_run DELAY: the reading's exit status in $CODE, its standard
# error in $WORK/err.
detection_run() {
  start_sim --fast --days 3 --reply-delay "$1"
  (cd "$WORK/run" && timeout -s KILL 60 "$LEITMEMF" --com1 "$PTY" --no-default-ports \
    --read counters 0001 0001 --output "$WORK/out.txt" <&- >/dev/null 2>"$WORK/err")
  CODE=$?
  kill "$SIM_PID" 2>/dev/null; wait "$SIM_PID" 2>/dev/null
}
. "$(dirname "$0")/detection_window.inc"
