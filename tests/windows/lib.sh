# Shared by the Windows end-to-end tests: leitmemf.exe under wine in a tmux
# pane of 80x25, on the helpers of the Linux end-to-end tests. Runs inside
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
# of the file and its arguments, and returns at once.
WIN_EDITS=$(winepath -w "$EDITS")
printf '@echo off\r\necho %%*>"%s\\win-args"\r\ncopy /b %%1 "%s\\win-copy" >nul\r\n' \
  "$WIN_EDITS" "$WIN_EDITS" >"$WORK/bin/stub-editor.cmd"
STUB_EDITOR=$(winepath -w "$WORK/bin/stub-editor.cmd")

# A shell in a fixed 80x25 pane whose environment is the sandbox's.
start_pane() {
  tmux -L "$SOCKET" -f /dev/null new-session -d -x 80 -y 25 -c "$WORK/run" \
    "env -i HOME='$WORK' PATH='$WORK/bin:/usr/local/bin:/usr/bin:/bin' TERM=screen LANG=C.UTF-8 \
       WINEPREFIX='$WINEPREFIX' WINEDEBUG='$WINEDEBUG' WINEDLLOVERRIDES='$WINEDLLOVERRIDES' \
       WINEARCH=win64 LEITMEMF_SANDBOX=1 EDITOR='$STUB_EDITOR' \
       PS1='e2e\$ ' bash --norc --noprofile -i" ||
    fail "tmux did not start"
  wait_screen 'e2e$' 5
}

# run_exe ARGS...: leitmemf.exe in the pane through the sandbox; its start
# time in ms lands in $WORK/started, and the shell prints "EXIT=<code>".
run_exe() {
  local args
  printf -v args ' %q' "$@"
  run_line "date +%s%3N >'$WORK/started'; '$SANDBOX' '$LEITMEMF_EXE'$args; echo EXIT=\$?"
}

now_ms() { date +%s%3N; }

# The pane with its colours, as tmux gives them.
screen_colours() { tmux -L "$SOCKET" capture-pane -p -e; }

# Wine's processes of the prefix go before the test's files: started from
# the pane, they may still write under its HOME.
windows_cleanup() {
  local code=$?
  tmux -L "$SOCKET" kill-server 2>/dev/null
  wineserver -k 2>/dev/null
  wineserver -w 2>/dev/null
  (exit "$code")
  cleanup
}
trap windows_cleanup EXIT
