#!/usr/bin/env bash
# signal_at.sh PHASE SIGNAL: the signal SIGNAL (TERM, HUP, INT, USR1, USR2,
# ALRM, XCPU, PIPE, or a crash: SEGV, BUS, FPE, ILL, ABRT) while the program is in
# PHASE: menu (the main menu waits for a key), detection (the start-up
# detection still emptying the line of a long burst of noise), status (the
# status report waits for its key), capture (in the middle of a reading) or
# editor (the editor runs on the finished file).
#
# What must hold: the exit status is 128 + the signal; the pane's terminal
# is as it was before (settings and open-file flags, the alternate screen
# off) and its shell works; the device has the settings it had before the
# program opened it; nothing is left in TMPDIR; the capture
# file holds exactly what the program had received: none before the
# capture, a prefix of the printer's data during it (only what had been
# written out, after a crash), the whole file (with its end mark) once the
# editor runs, and the editor was ended with the program. SIGPIPE is no
# reason to end: the program goes on as if nothing came.
. "$(dirname "$0")/lib.sh"

PHASE=$1
SIGNAL=$2
case "$SIGNAL" in
  TERM | HUP | INT | USR1 | USR2 | ALRM | XCPU) kind=ending ;;
  SEGV | BUS | FPE | ILL | ABRT) kind=crash ;;
  PIPE) kind=ignored ;;
  *) fail "no such signal for this test: $SIGNAL" ;;
esac
expected=$((128 + $(kill -l "$SIGNAL")))

# An editor that stays until it is signalled, as a real one would. It is
# the user's EDITOR, and no "edit" is on the PATH: the program's own opens
# it. TMPDIR is a directory of this test's own, where nothing may be left.
rm -f "$WORK/bin/edit"
cat >"$WORK/bin/stub-editor" <<EOF
#!/bin/sh
cp "\$1" "$EDITS/copy.0"
echo \$\$ >"$EDITS/pid"
trap 'echo "\$1" >"$EDITS/ended"; exit 0' TERM HUP INT
while :; do sleep 0.05; done
EOF
chmod +x "$WORK/bin/stub-editor"
mkdir -p "$WORK/tmp"
make_launcher "$WORK/launch" "ulimit -c 0" "export TMPDIR='$WORK/tmp' EDITOR=stub-editor"

NOISE=3000
case "$PHASE" in
  detection)
    # About three seconds of line noise at 9600 baud: the detection empties
    # the line until it has been quiet for 100 ms.
    # shellcheck disable=SC2046
    start_sim --record "$WORK/sent.bin" --noise $(for i in $(seq "$NOISE"); do printf '55 '; done) ;;
  editor) start_sim --fast --days 60 --record "$WORK/sent.bin" ;;
  *) start_sim --size 200000 --record "$WORK/sent.bin" ;;
esac
device_before=$(device_cooked "$PTY")
start_pane
pane_terminal "$WORK/tty"

run_leitmemf_on "$PTY" "$WORK/launch"
wait_screen "Leitura da Memoria Fiscal em arquivo." 10

step "to the $PHASE"
case "$PHASE" in
  menu)
    sleep 0.5
    refute_screen "Nao foi possivel detetar"
    ;;
  detection)
    sleep 0.3
    sent=$(file_size "$WORK/sent.bin")
    [ "$sent" -lt "$NOISE" ] || fail "the noise was over before the signal: the detection may have ended"
    echo "  $sent of the $NOISE bytes of noise sent"
    ;;
  status)
    ask_reading 010195311295
    wait_screen "Comando Executado" 10
    ;;
  capture)
    ask_reading 010195311295
    wait_screen "Comando Executado" 10
    keys x
    wait_screen "Recebendo Leitura da Memoria Fiscal" 5
    # A crash loses what the program still held for writing: enough must
    # have come for some of it to be in the file.
    if [ "$kind" = crash ]; then wait_size "$WORK/sent.bin" 12000 20; else wait_size "$WORK/sent.bin" 3000 20; fi
    ;;
  editor)
    ask_reading 020195280295
    wait_screen "Comando Executado" 10
    keys x
    wait_file "$EDITS/pid" 30
    ;;
  *) fail "no such phase: $PHASE" ;;
esac
still_running
kill "-$SIGNAL" "$(leitmemf_pid)"
if [ "$kind" = ignored ]; then
  [ "$PHASE" = menu ] || fail "SIG$SIGNAL is tried at the menu only"
  step "no end after SIG$SIGNAL"
  sleep 0.5
  still_running
  menu_answers
  key Escape
  expected=0
fi
code=$(wait_exit 10)
[ "$code" = "$expected" ] || fail "exit status $code after SIG$SIGNAL, not $expected"
# The PC's last screen is left on the terminal, not the editor's: after an
# ending signal, but for SIGHUP, whose terminal may be gone, and for a crash,
# whose handler draws nothing.
if [ "$PHASE" = editor ] && [ "$kind" = ending ] && [ "$SIGNAL" != HUP ]; then
  screen | grep -qF "Recebendo Leitura da Memoria Fiscal" || fail "the PC's last screen is not left on the terminal"
fi

step "the terminal, the device, TMPDIR"
terminal_restored "$WORK/tty"
[ "$(device_settings "$PTY")" = "$device_before" ] || fail "the device's settings were not put back"
leftover=$(ls -A "$WORK/tmp")
[ -z "$leftover" ] || fail "left behind in TMPDIR: $leftover"

step "the capture file"
got="$WORK/run/leitmemf.txt"
case "$PHASE" in
  menu | detection | status)
    [ -e "$got" ] && fail "a capture file exists though no capture began"
    ;;
  capture)
    [ -s "$got" ] || fail "the capture file is empty"
    size=$(file_size "$got")
    [ "$size" -lt 200000 ] || fail "the capture is complete: the signal came too late"
    bytes_of "$WORK/sent.bin" 6 "$size" >"$WORK/prefix"
    cmp "$WORK/prefix" "$got" || fail "the capture file is not what was sent"
    echo "  $size bytes kept"
    ;;
  editor)
    [ -e "$EDITS/ended" ] || fail "the editor was not ended with the program"
    reading_from_record "$WORK/sent.bin" 3 "$WORK/expected" >/dev/null
    cmp "$WORK/expected" "$got" || fail "the capture file is not the reading"
    cmp "$WORK/expected" "$EDITS/copy.0" || fail "the editor did not get the whole reading"
    ;;
esac
finish "$PHASE $SIGNAL"
