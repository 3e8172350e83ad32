#!/usr/bin/env bash
# The editor a Windows user has: with no `edit` and no %VISUAL% or %EDITOR%,
# a reading opens leitmemf.txt in the system's Notepad, started by its full
# path, here wine's Notepad on an X server of the test's own (Xvfb). The
# program waits while Notepad is open, its screen given back to the
# console, and draws the menu again once Notepad is closed (by the test,
# as a user closes a window). A screenshot of Notepad on the file is kept
# in the test's output folder (LEITMEMF_TEST_OUTPUT), and its path said.
. "$(dirname "$0")/lib.sh"
for tool in Xvfb xdotool xwd xwdtopnm pnmtopng; do
  command -v "$tool" >/dev/null || { echo "SKIP: no $tool (xvfb, xdotool, x11-apps, netpbm)"; exit 77; }
done
out=${LEITMEMF_TEST_OUTPUT:-$WORK}
mkdir -p "$out"
shot="$out/notepad.png"
rm -f "$shot"

XVFB_PID=
notepad_cleanup() {
  local code=$?
  end_panes
  wineserver -k 2>/dev/null
  wineserver -w 2>/dev/null
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null && wait "$XVFB_PID" 2>/dev/null
  (exit "$code")
  windows_cleanup
}
trap notepad_cleanup EXIT

# An X server of this test's own, on a display number it picks itself.
exec 3>"$WORK/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
XVFB_PID=$!
exec 3>&-
for _ in $(seq 100); do
  [ -s "$WORK/display" ] && break
  kill -0 "$XVFB_PID" 2>/dev/null || fail "Xvfb ended: $(cat "$WORK/xvfb.log")"
  sleep 0.05
done
[ -s "$WORK/display" ] || fail "Xvfb gave no display"
export DISPLAY=":$(head -1 "$WORK/display")"
# Wine's services were started with no display: started again, through the
# sandbox, which puts its port links back after every start, they take it.
"$SANDBOX" --map || fail "wine could not be started again on $DISPLAY"

# The pane's environment as the driver makes it, but with no %EDITOR%.
PANE_ENV="${PANE_ENV%% EDITOR=*} DISPLAY='$DISPLAY'"

# notepad_window: the X window of Notepad on leitmemf.txt, once it is there.
notepad_window() { xdotool search --name '^leitmemf\.txt - Notepad$' 2>/dev/null | head -1; }
# notepad_pids: wine processes of this prefix running notepad.exe, each with
# the program's name as it was started.
notepad_pids() {
  local p
  for p in /proc/[0-9]*; do
    [[ $(readlink "$p/exe" 2>/dev/null) == */wine* ]] || continue
    tr '\0' '\n' <"$p/cmdline" 2>/dev/null | head -1 | grep -qi 'notepad\.exe$' || continue
    tr '\0' '\n' <"$p/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" || continue
    basename "$p"
  done
}

start_pane
step "a reading: Notepad on leitmemf.txt"
run_exe --printer
wait_screen "Leitura da Memoria Fiscal em arquivo." 60
ask_reading 020195280295 d
wait_screen "Comando Executado" 20
keys x
end=$(($(now_ms) + 60000))
while [ -z "$(notepad_window)" ]; do
  [ "$(now_ms)" -lt "$end" ] || fail "no Notepad window on leitmemf.txt within 60 s"
  sleep 0.2
done
window=$(notepad_window)
pids=$(notepad_pids)
[ "$(wc -w <<<"$pids")" = 1 ] || fail "not one Notepad process: $pids"
started_as=$(tr '\0' '\n' <"/proc/$pids/cmdline" | head -1)
grep -qix 'C:\\windows\\system32\\notepad\.exe' <<<"$started_as" || fail "Notepad was started as $started_as"
echo "  Notepad started as $started_as, window \"$(xdotool getwindowname "$window")\""
[ "$(file_size "$WORK/run/leitmemf.txt")" -gt 100 ] || fail "leitmemf.txt holds $(file_size "$WORK/run/leitmemf.txt") bytes"

step "while Notepad is open: the program waits, its menu not drawn"
xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"$shot" 2>/dev/null || fail "no screenshot"
[ -s "$shot" ] || fail "the screenshot is empty"
echo "  screenshot: $shot"
exe=$(exe_pid) || fail "leitmemf.exe is gone while Notepad is open"
refute_screen "Leitura da Memoria Fiscal em arquivo."
refute_screen "EXIT="

step "Notepad closed: the menu again"
# Up to the moment Notepad is asked to close, the menu is not drawn (wine
# tells the program of Notepad's end a little before its process is gone,
# so the test does not look at the pane between the two).
refute_screen "Leitura da Memoria Fiscal em arquivo."
# As a user closes the window: Alt-F4 on it.
xdotool windowfocus --sync "$window" key --clearmodifiers alt+F4 || fail "xdotool could not close Notepad"
wait_screen "Leitura da Memoria Fiscal em arquivo." 30
end=$(($(now_ms) + 30000))
while [ -n "$(notepad_pids)" ]; do
  [ "$(now_ms)" -lt "$end" ] || fail "Notepad is still there 30 s after the menu came back"
  sleep 0.1
done
[ "$(exe_pid)" = "$exe" ] || fail "not the same leitmemf.exe"
key Escape
[ "$(wait_exit 15)" = 0 ] || fail "the program did not end with 0"
# The prefix's COM links are still only the sandbox's.
"$SANDBOX" cmd.exe /c exit || fail "the sandbox's port links changed under the display"
echo "PASS: $E2E_NAME"
