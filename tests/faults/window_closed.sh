#!/usr/bin/env bash
# The terminal window closed in the middle of a capture: the tmux server
# killed under an interactive shell, which sends its job a SIGHUP of its own
# as the kernel sends one for the hang-up, in either order. Three times, at
# different points of the capture, since which comes first and where each
# lands is a race.
#
# What must hold: the program ends by itself; leitmemf.txt holds every byte
# the screen's count had shown before the window closed, and nothing but the
# printer's data in its order; nothing of the program is left in TMPDIR; the
# device has its settings back.
. "$(dirname "$0")/lib.sh"

# No edit on the PATH: whatever the program provides for one must go too.
rm -f "$WORK/bin/edit"
mkdir -p "$WORK/tmp"
make_launcher "$WORK/launch" "export TMPDIR='$WORK/tmp'"

# round N BYTES: the window closed once the printer has sent BYTES.
round() {
  local n=$1 bytes=$2
  step "round $n: the window closed after $bytes bytes"
  rm -f "$WORK/run/leitmemf.txt"
  start_sim --size 1000000 --record "$WORK/sent.$n"
  local device_before pid
  device_before=$(device_cooked "$PTY")
  start_pane
  run_leitmemf_on "$PTY" "$WORK/launch"
  pid=$(leitmemf_pid)
  wait_screen "Leitura da Memoria Fiscal em arquivo." 10
  ask_reading 010195311295
  wait_screen "Comando Executado" 10
  keys x
  wait_screen "Recebendo Leitura da Memoria Fiscal" 5
  wait_size "$WORK/sent.$n" "$bytes" 30
  # The count the operator saw last: the file must hold at least that.
  local shown
  shown=$(screen | grep -A2 "Recebendo Leitura da Memoria Fiscal" | grep -o '\b[0-9A-F]\{4,\}\b' | tail -1)
  [ -n "$shown" ] || fail "no count on the screen"
  shown=$((16#$shown))
  tmux -L "$SOCKET" kill-server
  local i
  for i in $(seq 100); do
    [ -e "/proc/$pid" ] || break
    sleep 0.1
  done
  [ -e "/proc/$pid" ] && fail "the program did not end after its window was closed"
  rm -f "$WORK/leitmemf.pid"

  local got="$WORK/run/leitmemf.txt" size
  [ -e "$got" ] || fail "no capture file"
  size=$(file_size "$got")
  echo "  the count showed $shown; the file holds $size bytes"
  [ "$size" -ge "$shown" ] || fail "the file holds $size bytes, the count showed $shown"
  bytes_of "$WORK/sent.$n" 6 "$size" >"$WORK/prefix.$n"
  cmp "$WORK/prefix.$n" "$got" || fail "the capture file is not what was sent"
  local leftover
  leftover=$(ls -A "$WORK/tmp")
  [ -z "$leftover" ] || fail "left behind in TMPDIR: $leftover"
  [ "$(device_settings "$PTY")" = "$device_before" ] || fail "the device's settings were not put back"
  kill -TERM "$SIM_PID" 2>/dev/null
  wait "$SIM_PID" 2>/dev/null
  SIM_PID=
}

round 1 2000
round 2 5000
round 3 9000
finish
