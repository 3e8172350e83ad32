#!/usr/bin/env bash
# leitmemf.exe on the built-in printer, in an 80x25 console under wine: the
# menu as the Linux program draws it, in its colours; extended keys and
# Ctrl-C, which are no menu choice, change nothing; a reading by dates gives
# the file the Linux program gives, byte for byte, through %EDITOR% (no
# `edit` here; its path has a space), and no program planted in the working
# directory runs; ESC leaves with 0 and the console as it was, the last screen
# in view; a port that is not there stops the program with one line; a
# smaller window gets one line saying so. Prints the figures: time to the
# first screen, CPU while idle at the menu (the program's own, on which the
# test passes or fails, and wine's processes together), key to screen.
. "$(dirname "$0")/lib.sh"
[[ -x $LEITMEMF ]] || { echo "SKIP: no Linux leitmemf to compare with (LEITMEMF)"; exit 77; }

step "--version and --help on the console"
[ "$("$SANDBOX" "$LEITMEMF_EXE" --version | tr -d '\r')" = "$("$LEITMEMF" --version)" ] ||
  fail "--version is not the Linux program's"
help=$("$SANDBOX" "$LEITMEMF_EXE" --help | tr -d '\r')
grep -q "^Usage: leitmemf" <<<"$help" && grep -q -- "--com1 PORT" <<<"$help" && grep -q -- "--list-ports" <<<"$help" ||
  fail "--help gave: $help"

start_pane

step "the Linux program's menu and reading, to compare with"
run_line "'$LEITMEMF' --printer; echo EXIT=\$?"
wait_screen "Leitura da Memoria Fiscal em arquivo." 10
screen >"$WORK/menu.linux"
screen_colours >"$WORK/colours.linux"
ask_reading 020195280295 d
wait_screen "Comando Executado" 20
keys x
wait_file "$EDITS/copy.0" 30
wait_screen "Leitura da Memoria Fiscal em arquivo." 10
key Escape
[ "$(wait_exit 10)" = 0 ] || fail "the Linux program did not end with 0"
run_line clear
wait_gone "KORVANIX" 5

step "programs planted in the working directory"
# Double-clicked, the program's working directory is wherever it was
# unpacked: nothing there runs in place of the editor or cmd.exe. Each
# leaves NAME.ran beside itself when it runs.
: "${LEITMEMF_PLANTED:?LEITMEMF_PLANTED must name the planted program}"
for name in edit.exe notepad.exe cmd.exe; do cp "$LEITMEMF_PLANTED" "$WORK/run/$name"; done
for name in edit.bat edit.cmd notepad.bat; do printf '@echo ran>"%%~f0.ran"\r\n' >"$WORK/run/$name"; done

step "the menu"
run_exe --printer
wait_screen "Leitura da Memoria Fiscal em arquivo." 60
first_screen=$(($(now_ms) - $(cat "$WORK/started")))
# The colours cell by cell as the Linux program's: tmux writes its bright
# white as bold white (an 8-colour TERM), wine's console as colour 97.
sed 's/\x1b\[1m\x1b\[37m/\x1b[97m/g' "$WORK/colours.linux" >"$WORK/colours.want"
# Wine's console paints the pane in more than one pass (on a loaded machine
# a look can fall between them): the menu is what the pane settles on
# within a few seconds.
end=$(($(now_ms) + 5000))
while :; do
  screen >"$WORK/menu.exe"
  screen_colours >"$WORK/colours.exe"
  cmp -s "$WORK/menu.linux" "$WORK/menu.exe" && cmp -s "$WORK/colours.want" "$WORK/colours.exe" && break
  if [ "$(now_ms)" -ge "$end" ]; then
    diff "$WORK/menu.linux" "$WORK/menu.exe" >&2 || fail "the menu is not the Linux program's"
    diff "$WORK/colours.want" "$WORK/colours.exe" >&2
    fail "the menu's colours are not the Linux program's"
  fi
  sleep 0.2
done
grep -qF "LEITURA Revisão 1.0 de setembro de 97" "$WORK/menu.exe" || fail "no 'ã' (CP850 0xC6) in the title"
grep -q $'^\e\\[97m\e\\[44m' "$WORK/colours.exe" || fail "the menu is not bright white on blue"

step "idle at the menu"
# User and system ticks of wine's processes of this prefix (the program,
# wineserver, the console, the services), and of the program's own process.
wine_ticks() {
  local total=0 p
  for p in /proc/[0-9]*; do
    [[ $(readlink "$p/exe" 2>/dev/null) == */wine* ]] || continue
    tr '\0' '\n' <"$p/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" || continue
    total=$((total + $(awk '{print $14 + $15}' "$p/stat" 2>/dev/null || echo 0)))
  done
  echo "$total"
}
pid=$(exe_pid) || fail "no process of leitmemf.exe"
sleep 2   # wine's services settle after a start
t0=$(wine_ticks); e0=$(cpu_ticks "$pid"); s0=$(now_ms)
sleep 10
t1=$(wine_ticks); e1=$(cpu_ticks "$pid"); s1=$(now_ms)
hz=$(getconf CLK_TCK)
idle_permille=$(( (e1 - e0) * 1000 * 1000 / hz / (s1 - s0) ))
wine_permille=$(( (t1 - t0) * 1000 * 1000 / hz / (s1 - s0) ))

step "a reading by dates"
k0=$(now_ms)
keys 1
end=$(($(now_ms) + 5000))
until screen | grep -qF "Emissao por Data ou Contador de Reducoes? (D/C)"; do
  [ "$(now_ms)" -lt "$end" ] || fail "'1' did not open the reading"
  sleep 0.02
done
key_to_screen=$(($(now_ms) - k0))
keys d
wait_screen "Data Inicial:" 5
keys 020195
keys 280295
wait_screen "Comando Executado" 20
keys x
wait_file "$EDITS/win-copy" 30
[ "$(tr -d '\r\n ' <"$EDITS/win-args")" = "leitmemf.txt" ] || fail "the editor was given: $(cat "$EDITS/win-args")"
cmp "$EDITS/copy.0" "$EDITS/win-copy" || fail "the file is not the Linux program's"
cmp "$EDITS/win-copy" "$WORK/run/leitmemf.txt" || fail "leitmemf.txt changed after the editor"
[ "$(tail -c 1 "$EDITS/win-copy" | od -An -tx1 | tr -d ' ')" = 1a ] || fail "the file does not end in 1A"
[ "$(file_size "$EDITS/win-copy")" -gt 200 ] || fail "the reading is too short to mean anything"
ran=$(cd "$WORK/run" && ls -- *.ran 2>/dev/null || true)
[ -z "$ran" ] || fail "a program planted in the working directory ran: $ran"

wait_screen "Leitura da Memoria Fiscal em arquivo." 10

step "extended keys and Ctrl-C, which are no menu choice"
for k in Up Down Left Right Home End PageUp PageDown IC DC F1 F2 F3 F4 F5 F6 F7 F8 F9 F10 F11 F12 C-c; do key "$k"; done
# The program takes the codes one by one, listening for stray bytes from
# the printer between them.
sleep 6
refute_screen "EXIT="
screen | diff "$WORK/menu.exe" - >&2 || fail "an extended key changed the menu"

step "leaving with ESC"
key Escape
[ "$(wait_exit 15)" = 0 ] || fail "leitmemf.exe did not end with 0"
screen | grep -qF "[ 1 ] - Leitura da Memoria Fiscal em arquivo." || fail "the last screen is not in view"
# The shell's line editing and output work again: the command echoes as it
# is typed, and its output is a line of its own.
run_line "echo console-is-back"
wait_screen "echo console-is-back" 5
end=$(($(now_ms) + 5000))
until screen | grep -qx "console-is-back"; do
  [ "$(now_ms)" -lt "$end" ] || fail "the shell's output is not back"
  sleep 0.1
done

step "a port that is not there"
run_line clear
run_exe --com1 COM9 --com2 none
# The pane's console is the program's own: it waits for a key after its line.
wait_screen "leitmemf: press a key to close this window" 30
key Enter
[ "$(wait_exit 30)" = 1 ] || fail "a missing port did not stop the program with 1"
[ "$(screen | grep -c '^leitmemf: ')" = 2 ] || fail "not one line and the prompt"
screen | grep -qx "leitmemf: COM1: COM9: not a serial port" || fail "not the line for COM9"

step "a console window smaller than the PC's screen"
run_line clear
resize 70 20 || fail "tmux cannot resize"
run_exe --printer
wait_screen "leitmemf needs a console window of at least 80x25 (now 70x20)" 60
refute_screen "KORVANIX"
# No key acts on a screen nobody sees: ESC behind the message is dropped.
# Wine's console keeps the size it started with, so the program stays
# behind the message; the sandbox's end ends it.
key Escape
sleep 2
refute_screen "EXIT="
still_running

echo "figure: first screen $first_screen ms after the start (wine's own start included)"
echo "figure: CPU idle at the menu $((idle_permille / 10)).$((idle_permille % 10))% of a core (leitmemf.exe's process)"
echo "figure: CPU idle at the menu $((wine_permille / 10)).$((wine_permille % 10))% of a core (every wine process of the prefix)"
echo "figure: key to screen $key_to_screen ms (polled every 20 ms)"
[ "$idle_permille" -lt 10 ] || fail "leitmemf.exe idle at the menu takes $((idle_permille / 10)).$((idle_permille % 10))% of a core"
echo "PASS: $E2E_NAME"
