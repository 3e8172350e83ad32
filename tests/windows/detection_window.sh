#!/usr/bin/env bash
# How late a printer may answer the detection, as on Linux
# (tests/e2e/detection_window.sh, whose cases these are): leitmemf.exe on
# COM1, a link mapped in the prefix that points at a new ecfsim for each
# answer delay.
. "$(dirname "$0")/lib.sh"
[[ -x $ECFSIM ]] || { echo "SKIP: no ecfsim (ECFSIM)"; exit 77; }

start_sim --fast --days 3
ln -s "$PTY" "$WORK/com1"
"$SANDBOX" --map "1=$WORK/com1" || fail "COM1 could not be mapped to $WORK/com1"
kill "$SIM_PID"; wait "$SIM_PID" 2>/dev/null

detection_run() {
  start_sim --fast --days 3 --reply-delay "$1"
  ln -sfn "$PTY" "$WORK/com1"
  (cd "$WORK/run" && timeout -s KILL 60 "$SANDBOX" "$LEITMEMF_EXE" --com1 COM1 --no-default-ports \
    --read counters 0001 0001 --output out.txt <&- >/dev/null 2>"$WORK/err")
  CODE=$?
  tr -d '\r' <"$WORK/err" >"$WORK/err.lf" && mv "$WORK/err.lf" "$WORK/err"
  kill "$SIM_PID" 2>/dev/null; wait "$SIM_PID" 2>/dev/null
}
. "$(dirname "$0")/../e2e/detection_window.inc"
