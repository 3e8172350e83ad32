# Shared by the Windows end-to-end tests: leitmemf.exe under wine in a tmux
# pane of 80x25, on the one tmux driver of the end-to-end tests. Runs inside
# tests/windows/sandbox.sh (the whole test: tmux's server too, so that every
# wine process is in the sandbox's namespace and prefix).
#
# Needs LEITMEMF_EXE; ECFSIM and LEITMEMF (the Linux programs) where a test
# uses them.

: "${LEITMEMF_EXE:?LEITMEMF_EXE must name leitmemf.exe}"
if [[ -z ${LEITMEMF_SANDBOX:-} ]]; then
  echo "FAIL: not inside tests/windows/sandbox.sh"
  exit 1
fi
SANDBOX="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/sandbox.sh"
export LEITMEMF=${LEITMEMF:-/nonexistent} ECFSIM=${ECFSIM:-/nonexistent}
. "$(dirname "${BASH_SOURCE[0]}")/../e2e/lib.sh"

# The editor the program starts, as Windows sees it (%EDITOR%): keeps a copy
# of the file and its arguments, and returns at once. Its folder's name has
# a space, so %EDITOR% quotes it, as an operator's would.
WIN_EDITS=$(winepath -w "$EDITS")
mkdir -p "$WORK/stub editor"
printf '@echo off\r\necho %%*>"%s\\win-args"\r\ncopy /b %%1 "%s\\win-copy" >nul\r\n' \
  "$WIN_EDITS" "$WIN_EDITS" >"$WORK/stub editor/stub-editor.cmd"
STUB_EDITOR=$(winepath -w "$WORK/stub editor/stub-editor.cmd")

# The pane's shell lives in the sandbox's wine prefix.
PANE_ENV="WINEPREFIX='$WINEPREFIX' WINEDEBUG='$WINEDEBUG' WINEDLLOVERRIDES='$WINEDLLOVERRIDES'"
PANE_ENV+=" WINEARCH=win64 LEITMEMF_SANDBOX=1 EDITOR='\"$STUB_EDITOR\"'"

# run_exe ARGS...: leitmemf.exe in the pane through the sandbox, as the
# driver runs a program; the moment it was asked for, in ms, lands in
# $WORK/started.
run_exe() {
  date +%s%3N >"$WORK/started"
  LEITMEMF=$SANDBOX run_leitmemf_with "$LEITMEMF_EXE" "$@"
}

now_ms() { date +%s%3N; }

# exe_pid: the process of leitmemf.exe in this sandbox's prefix (other
# prefixes may run one too).
exe_pid() {
  local p
  for p in /proc/[0-9]*; do
    [[ $(readlink "$p/exe" 2>/dev/null) == */wine* ]] || continue
    # Wine keeps the program's name as it was started in the first argument.
    tr '\0' '\n' <"$p/cmdline" 2>/dev/null | head -1 | grep -qiE '(^|[/\\])leitmemf\.exe$' || continue
    tr '\0' '\n' <"$p/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" || continue
    basename "$p"
    return 0
  done
  return 1
}

# cpu_ticks PID: the user and system ticks a process has used.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# wait_detected: the main menu once the printer detection on a COM port is
# over. The menu is drawn before the detection too, and the detection takes
# only a reply that comes within 100 ms; under wine the first reply on a
# port can come later than that on a loaded machine. Then the failure
# window shows, and this retries once (its key 1), as an operator would,
# and says so.
# read_by_dates: from the menu, a reading by dates 020195-280295 from the
# printer that recorded its bytes in $WORK/sent.bin after answering the
# detection; the editor's copy ($EDITS/win-copy) must be what it sent.
read_by_dates() {
  ask_reading 020195280295 d
  wait_screen "ACK 00 00" 10
  wait_screen "Comando Executado" 20
  keys x
  wait_file "$EDITS/win-copy" 30
  reading_from_record "$WORK/sent.bin" 3 "$WORK/expected" >/dev/null
  cmp "$WORK/expected" "$EDITS/win-copy" || fail "the file is not what the printer sent"
  [ "$(file_size "$EDITS/win-copy")" -gt 200 ] || fail "the reading is too short to mean anything"
}

wait_detected() {
  wait_screen "Leitura da Memoria Fiscal em arquivo." 60
  local end=$(($(now_ms) + 3000))
  while [ "$(now_ms)" -lt "$end" ]; do
    if screen | grep -q "Nao foi possivel detetar a impressora"; then
      echo "  the detection missed the printer's reply (it came late under wine): retried once"
      keys 1
      wait_gone "Nao foi possivel detetar a impressora" 10
      break
    fi
    sleep 0.1
  done
  wait_screen "Leitura da Memoria Fiscal em arquivo." 10
  refute_screen "Nao foi possivel detetar a impressora"
}

# second_window: a second shell as start_pane's, in a window of its own that
# the driver's keys and screens go to from then on (tmux select-window -t :0
# goes back to the first).
second_window() {
  tmux -L "$SOCKET" new-window -c "$WORK/run" \
    "env -i HOME='$WORK' PATH='$WORK/bin:/usr/local/bin:/usr/bin:/bin' TERM='$PANE_TERM' LANG=C.UTF-8 $PANE_ENV PS1='e2e\$ ' bash --norc --noprofile -i" ||
    fail "tmux gave no second window"
  wait_screen 'e2e$' 5
}

# The pane as it is now (no history) with its colours, as tmux gives them.
screen_colours() { tmux -L "$SOCKET" capture-pane -p -e; }

# Wine's processes of the prefix go before the test's files: started from
# the pane, they may still write under its HOME.
windows_cleanup() {
  local code=$?
  end_panes
  wineserver -k 2>/dev/null
  wineserver -w 2>/dev/null
  (exit "$code")
  cleanup
}
trap windows_cleanup EXIT
