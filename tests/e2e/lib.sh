# Shared by the end-to-end tests: the real leitmemf in a tmux pane of 80x25,
# talking to ecfsim on a pseudo-terminal. Every wait is bounded; whatever a
# test started is ended on exit, and the pane is shown when a test fails.
#
# Needs LEITMEMF and ECFSIM (the two programs) in the environment.

set -u
set -o pipefail

: "${LEITMEMF:?LEITMEMF must name the leitmemf program}"
: "${ECFSIM:?ECFSIM must name the ecfsim program}"

if ! command -v tmux >/dev/null 2>&1; then
  echo "tmux is not installed: skipped"
  exit 77
fi

E2E_NAME=$(basename "$0" .sh)
# Nothing this test starts outlives this many seconds, even when the test
# itself is killed (its EXIT trap then never runs).
E2E_LIMIT=${E2E_LIMIT:-150}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/leitmemf-e2e.$E2E_NAME.XXXXXX")
SOCKET="leitmemf-e2e-$E2E_NAME-$$"
SIM_PID=
PTY=
EDITS="$WORK/edits"
mkdir -p "$WORK/bin" "$WORK/run" "$EDITS"

# The reaper: its own process group, ended by cleanup, or ending the rest.
setsid sh -c "sleep $E2E_LIMIT; tmux -L '$SOCKET' kill-server" >/dev/null 2>&1 </dev/null &
REAPER=$!

# The tmux server and its shells are gone before the work directory is
# removed: a shell that is told to end still writes its history there.
end_panes() {
  local pids pid i
  pids=$(tmux -L "$SOCKET" list-panes -a -F '#{pane_pid}' 2>/dev/null)
  tmux -L "$SOCKET" kill-server 2>/dev/null
  for pid in $pids; do
    for i in $(seq 40); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
  done
}

cleanup() {
  local code=$?
  kill -TERM -- "-$REAPER" 2>/dev/null
  if [ -f "$WORK/leitmemf.pid" ]; then
    local pid
    pid=$(cat "$WORK/leitmemf.pid")
    [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  fi
  end_panes
  if [ -n "$SIM_PID" ]; then
    kill -TERM "$SIM_PID" 2>/dev/null
    wait "$SIM_PID" 2>/dev/null
  fi
  if [ "$code" -ne 0 ] && [ "$code" -ne 77 ]; then
    echo "($E2E_NAME failed; its files are in $WORK)"
  else
    rm -rf "$WORK"
  fi
  exit "$code"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() {
  echo "FAIL: $*"
  if tmux -L "$SOCKET" has-session 2>/dev/null; then
    echo "--- the pane ---"
    tmux -L "$SOCKET" capture-pane -p
    echo "----------------"
  fi
  exit 1
}

step() { echo "- $*"; }

# The editor the program starts: keeps a copy of each file it is given and
# its arguments, and returns at once.
cat >"$WORK/bin/edit" <<EOF
#!/bin/sh
n=\$(ls "$EDITS" | grep -c '^copy\.' )
echo "\$*" >"$EDITS/args.\$n"
cp "\$1" "$EDITS/copy.\$n.tmp" && mv "$EDITS/copy.\$n.tmp" "$EDITS/copy.\$n"
exit 0
EOF
chmod +x "$WORK/bin/edit"

# start_sim ARGS...: ecfsim on a new pseudo-terminal; sets PTY.
start_sim() {
  timeout -s TERM "$E2E_LIMIT" "$ECFSIM" "$@" >"$WORK/ecfsim.out" 2>"$WORK/ecfsim.err" &
  SIM_PID=$!
  local i
  for i in $(seq 100); do
    PTY=$(sed -n 's/^ecfsim: printer on //p' "$WORK/ecfsim.out")
    [ -n "$PTY" ] && return 0
    kill -0 "$SIM_PID" 2>/dev/null || fail "ecfsim ended: $(cat "$WORK/ecfsim.err")"
    sleep 0.05
  done
  fail "ecfsim gave no pseudo-terminal"
}

# The terminal type the pane's shell says it is, and what else its
# environment holds (NAME='value' words).
PANE_TERM=${PANE_TERM:-screen}
PANE_ENV=${PANE_ENV:-}

# start_pane [COLUMNS ROWS]: a shell in a fixed pane, 80x25 unless told,
# with the stub editor first on its PATH.
start_pane() {
  local columns=${1:-80} rows=${2:-25}
  tmux -L "$SOCKET" -f /dev/null new-session -d -x "$columns" -y "$rows" -c "$WORK/run" \
    "env -i HOME='$WORK' PATH='$WORK/bin:/usr/local/bin:/usr/bin:/bin' TERM='$PANE_TERM' LANG=C.UTF-8 $PANE_ENV PS1='e2e\$ ' bash --norc --noprofile -i" ||
    fail "tmux did not start"
  wait_screen 'e2e$' 5
}

screen() { tmux -L "$SOCKET" capture-pane -p; }
# The pane with what has scrolled off it, and with its colours as escapes.
screen_history() { tmux -L "$SOCKET" capture-pane -p -S -200; }
colours() { tmux -L "$SOCKET" capture-pane -p -e -S -200; }
# pane_says FORMAT: a value of the pane, as tmux's display formats name it.
pane_says() { tmux -L "$SOCKET" display -p "$1"; }
resize() { tmux -L "$SOCKET" resize-window -x "$1" -y "$2"; }

# wait_screen TEXT SECONDS: until the pane shows TEXT.
wait_screen() {
  local text=$1 limit=$2 end
  end=$(($(date +%s%N) + limit * 1000000000))
  while [ "$(date +%s%N)" -lt "$end" ]; do
    screen | grep -qF -- "$text" && return 0
    sleep 0.1
  done
  fail "the pane did not show \"$text\" within $limit s"
}

# wait_gone TEXT SECONDS: until the pane no longer shows TEXT.
wait_gone() {
  local text=$1 limit=$2 end
  end=$(($(date +%s%N) + limit * 1000000000))
  while [ "$(date +%s%N)" -lt "$end" ]; do
    screen | grep -qF -- "$text" || return 0
    sleep 0.1
  done
  fail "the pane still shows \"$text\" after $limit s"
}

# The pane must not show TEXT.
refute_screen() {
  if screen | grep -qF -- "$1"; then fail "the pane shows \"$1\""; fi
}

keys() { tmux -L "$SOCKET" send-keys -l -- "$1"; }
key() { tmux -L "$SOCKET" send-keys -- "$1"; }

# ask_reading DIGITS [LETTER]: from the main menu, a reading by dates
# DIGITS, the dialogue's question answered with LETTER (D by default); what
# comes of it is the caller's to wait for.
ask_reading() {
  keys 1
  wait_screen "Emissao por Data ou Contador de Reducoes? (D/C)" 5
  keys "${2:-D}"
  wait_screen "Data Inicial:" 5
  keys "$1"
}

# interactive_readings: the Linux program in the pane, on the simulator, reads
# by dates 020195-280295 and by counters 0005-0020, the editor's copies of
# them left in $EDITS/copy.0 and copy.1, and is left with ESC; its status
# is the caller's to wait for.
interactive_readings() {
  run_leitmemf
  wait_screen "Leitura da Memoria Fiscal em arquivo." 10
  sleep 1
  ask_reading 020195280295 D
  wait_screen "Comando Executado" 10
  keys x
  wait_file "$EDITS/copy.0" 30
  wait_screen "Leitura da Memoria Fiscal em arquivo." 10
  keys 1
  wait_screen "Emissao por Data ou Contador de Reducoes? (D/C)" 5
  keys C
  wait_screen "Contador Inicial:" 5
  keys 00050020
  wait_screen "Comando Executado" 10
  keys x
  wait_file "$EDITS/copy.1" 30
  wait_screen "Leitura da Memoria Fiscal em arquivo." 10
  key Escape
}

# Types a command line into the shell and runs it.
run_line() { tmux -L "$SOCKET" send-keys -l -- "$1"; tmux -L "$SOCKET" send-keys Enter; }

# Starts leitmemf in the pane on COM1 = the simulator, no other port (never
# the machine's own). Its process id lands in $WORK/leitmemf.pid, and the
# shell prints "EXIT=<code>" when it ends.
run_leitmemf() { run_leitmemf_with --com1 "$PTY" --com2 none --com3 none --com4 none; }

# run_leitmemf_with ARGS...: the same, with the program's whole command line
# given (--printer, a device that is not there).
run_leitmemf_with() {
  local args="" word
  for word in "$@"; do args+=" \"$word\""; done
  rm -f "$WORK/leitmemf.pid"
  run_line "sh -c 'echo \$\$ >\"$WORK/leitmemf.pid\"; exec \"$LEITMEMF\"$args' ; echo EXIT=\$?"
  local i
  for i in $(seq 100); do
    [ -s "$WORK/leitmemf.pid" ] && return 0
    sleep 0.05
  done
  fail "leitmemf did not start"
}

leitmemf_pid() { cat "$WORK/leitmemf.pid"; }
still_running() { kill -0 "$(leitmemf_pid)" 2>/dev/null || fail "leitmemf is gone"; }

# wait_file PATH SECONDS
wait_file() {
  local path=$1 limit=$2 end
  end=$(($(date +%s%N) + limit * 1000000000))
  while [ "$(date +%s%N)" -lt "$end" ]; do
    [ -e "$path" ] && return 0
    sleep 0.1
  done
  fail "$path did not appear within $limit s"
}

# wait_exit SECONDS: until the shell reports the program's end; gives the
# code. Only a line that starts with EXIT= and a number counts: the command
# line typed into the pane holds "EXIT=" too, and shows whenever the program
# is not drawing (an editor, or the moment after it ends).
wait_exit() {
  local limit=$1 end code
  end=$(($(date +%s%N) + limit * 1000000000))
  while [ "$(date +%s%N)" -lt "$end" ]; do
    code=$(screen | sed -n 's/^EXIT=\([0-9][0-9]*\)$/\1/p' | tail -1)
    if [ -n "$code" ]; then
      echo "$code"
      return 0
    fi
    sleep 0.1
  done
  fail "the program did not end within $limit s"
}

file_size() { stat -c %s "$1"; }

# said_every_status_message ERR: standard error ERR (CRs dropped) has a
# line of each message of the printer's status table, as --status FF FF
# sets every bit.
said_every_status_message() {
  local message
  for message in "Fim de Papel" "Pouco Papel" "Comando Não Executado" "Erro no RTC" "Impressora em Erro" \
    "Comando Invalido" "Comando Inexistente" "Cupom Fiscal Aberto" "Numero de Parametros Invalido" \
    "Tipo do Parametro Invalido" "Memoria Fiscal Lotada" "Erro na RAM" "Aliquota Nao Programada" \
    "Capacidade de Aliuqotas Esgotada" "Cancelamento Nao Permitido" "CGC/IE Nao Programados"; do
    grep -qx "leitmemf: $message" "$1" || fail "'$message' is not in the transcript: $(cat "$1")"
  done
}

# reading_from_record RECORD FROM OUT: the capture file that the reading
# whose reply starts at byte offset FROM of the simulator's record must give:
# what came after ACK and the two status bytes, up to the end byte 03, then
# 1A. Gives the offset just past the end byte.
reading_from_record() {
  local record=$1 from=$2 out=$3 head
  head=$(tail -c +"$((from + 1))" "$record" | head -c 3 | od -An -tx1 | tr -d ' \n')
  [ "$head" = "060000" ] || fail "the record has $head at $from, not ACK 00 00"
  # The data holds no 03: the first one after the reply ends it.
  local rest=$WORK/rest.$from
  tail -c +"$((from + 4))" "$record" >"$rest"
  local at
  at=$(LC_ALL=C grep -obUa -m1 $'\x03' "$rest" | head -1 | cut -d: -f1)
  [ -n "$at" ] || fail "the record holds no end byte after $from"
  head -c "$at" "$rest" >"$out"
  printf '\032' >>"$out"
  echo "$((from + 3 + at + 1))"
}
