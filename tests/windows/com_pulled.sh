#!/usr/bin/env bash
# A COM port pulled out in the middle of a reading, with the machine busy:
# the printer's bytes reach COM1 through a wire of the test's own
# (pull_relay.py), which after some thousands of the reading's bytes stops,
# waits until the port has taken every byte it carried, and closes the
# port's pseudo-terminal. The program waits for more as for a printer gone
# quiet; stopped there, leitmemf.txt holds every byte the port had read, in
# order, none lost, and says it is incomplete. Run a few times over, since
# when the port goes is never quite the same.
. "$(dirname "$0")/lib.sh"
[[ -x $ECFSIM ]] || { echo "SKIP: no ecfsim (ECFSIM)"; exit 77; }
command -v python3 >/dev/null || { echo "SKIP: no python3"; exit 77; }

RELAY=$(dirname "$0")/pull_relay.py
LOAD=()
stop_load() {
  local pid
  for pid in "${LOAD[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${LOAD[@]}"; do wait "$pid" 2>/dev/null; done
  LOAD=()
}
RELAY_PID=
pulled_cleanup() {
  local code=$?
  stop_load
  [ -n "$RELAY_PID" ] && kill "$RELAY_PID" 2>/dev/null
  (exit "$code")
  windows_cleanup
}
trap pulled_cleanup EXIT

start_pane
for round in 1 2 3; do
  # A reading of 20000 bytes, pulled after 1000, 4000 or 7000 of them.
  keep=$((round * 3000 - 2000))
  step "round $round: pulled after $keep bytes of the reading"
  mkdir -p "$WORK/relay$round"
  state=$WORK/relay$round
  start_sim --size 20000 --record "$WORK/sent$round.bin"
  timeout -s TERM "$E2E_LIMIT" python3 "$RELAY" "$PTY" "$state" 2>"$state/err" &
  RELAY_PID=$!
  for _ in $(seq 100); do [ -L "$state/port" ] && break; sleep 0.05; done
  [ -L "$state/port" ] || fail "the relay gave no port: $(cat "$state/err")"
  "$SANDBOX" --map "1=$state/port" || fail "COM1 could not be mapped"

  run_line clear
  run_exe --com1 COM1 --com2 none --com3 none --com4 none
  wait_detected
  from=$(file_size "$state/forwarded.bin")
  # The reading's reply is ACK and two status bytes, then its data.
  echo $((from + 3 + keep)) >"$state/limit"
  for _ in 1 2 3 4; do
    (while :; do :; done) &
    LOAD+=($!)
  done
  ask_reading 020195280295 d
  wait_screen "ACK 00 00" 10
  keys x
  wait_screen "Recebendo Leitura da Memoria Fiscal" 10
  wait_file "$state/pulled" 60
  wait "$RELAY_PID"
  RELAY_PID=
  stop_load
  wait_screen "Aguardando recepcao!" 30
  keys x
  wait_screen "TIMEOUT DE RECEPCAO - Retentar (S/N)?" 10
  keys n
  wait_screen "leitmemf: leitmemf.txt is incomplete: it holds" 15
  said=$(screen | sed -n 's/^leitmemf: leitmemf.txt is incomplete: it holds \([0-9]*\) bytes$/\1/p' | tail -1)
  [ "$said" = "$keep" ] || fail "the port had read $keep bytes of the reading; the file holds ${said:-?}"
  wait_screen "leitmemf: press a key to close this window" 10
  keys z
  [ "$(wait_exit 15)" = 3 ] || fail "leitmemf.exe did not end with 3"
  tail -c +$((from + 4)) "$state/forwarded.bin" >"$state/expected"
  cmp "$state/expected" "$WORK/run/leitmemf.txt" || fail "leitmemf.txt is not the bytes the port had read"
  kill -TERM "$SIM_PID" 2>/dev/null
  wait "$SIM_PID" 2>/dev/null
  SIM_PID=
done
echo "PASS: $E2E_NAME"
