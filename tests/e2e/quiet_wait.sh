#!/usr/bin/env bash
# A quiet wait writes nothing: in the receive waiting window, with a printer
# that does not answer, the program writes to its terminal only when the
# bar of dots grows (one dot in 1.5 s), not on every tick of the wait.
# Counted as write(2) calls on the terminal, under strace.
. "$(dirname "$0")/lib.sh"

command -v strace >/dev/null 2>&1 || { echo "strace is not installed: skipped"; exit 77; }

start_sim --silent
start_pane
run_leitmemf
wait_screen "[2] - Ignora o aviso e continua" 10
keys 2
wait_screen "Leitura da Memoria Fiscal em arquivo." 5
ask_reading 010195311295
wait_screen "Aguardando recepcao!" 10

step "writes to the terminal in 4.5 s of the waiting window"
trace=$WORK/writes.strace
timeout -s INT 4.5 strace -qq -p "$(leitmemf_pid)" -e trace=write,writev,pwrite64,pwritev -o "$trace" \
  2>"$WORK/strace.err"
if grep -q "attach" "$WORK/strace.err"; then
  echo "strace cannot attach here: skipped ($(head -1 "$WORK/strace.err"))"
  exit 77
fi
[ -e "$trace" ] || fail "strace left no trace: $(cat "$WORK/strace.err")"
still_running
writes=$(grep -cE '^(write|writev|pwrite64|pwritev)\(1,' "$trace")
echo "figure: $writes writes to the terminal in 4.5 s"
# A dot every 1.5 s: three in 4.5 s, four at most where the edges meet
# them. Each is one update of the screen, which curses writes in two: the
# dot in its colours, then the terminal's attributes put back to normal.
[ "$writes" -le 8 ] || fail "$writes writes to the terminal in 4.5 s of a quiet wait"

keys x
wait_screen "TIMEOUT DE RECEPCAO - Retentar (S/N)?" 5
keys N
code=$(wait_exit 10)
# Given up before the reading came: 3.
[ "$code" = "3" ] || fail "exit code $code, not 3"
echo "PASS: $E2E_NAME"
