#!/usr/bin/env bash
# SIGTERM in the middle of a reading: the terminal comes back sane with the
# last screen left on it, the device gets its own settings back, and the
# capture file holds what had come so far.
. "$(dirname "$0")/lib.sh"

start_sim --size 200000 --record "$WORK/sent.bin"
start_pane

# Settings of the device's own that the program must put back: not raw, and
# another speed.
stty -F "$PTY" 4800 cstopb icanon echo icrnl opost || fail "cannot set $PTY"
stty -F "$PTY" -g >"$WORK/device.before"
run_line "stty -a >'$WORK/tty.before'"
wait_file "$WORK/tty.before" 5

run_leitmemf
wait_screen "Leitura da Memoria Fiscal em arquivo." 10
[ "$(stty -F "$PTY" -g)" != "$(cat "$WORK/device.before")" ] || fail "the program did not set the device up"

step "a reading, ended half-way"
ask_reading 010195311295
wait_screen "ACK 00 00" 10
keys x
wait_screen "Recebendo Leitura da Memoria Fiscal" 5
sleep 1.5
kill -TERM "$(leitmemf_pid)"
code=$(wait_exit 10)
echo "  exit code after SIGTERM: $code"
[ -e "$EDITS/args.0" ] && fail "the editor ran"

step "the terminal"
screen | grep -qF "Recebendo Leitura da Memoria Fiscal" || fail "the last screen is gone"
run_line "echo still-here-\$((6 * 7))"
wait_screen "still-here-42" 5
run_line "stty -a >'$WORK/tty.after'"
wait_file "$WORK/tty.after" 5
sleep 0.2
diff "$WORK/tty.before" "$WORK/tty.after" || fail "the terminal's settings changed"

step "the device"
[ "$(stty -F "$PTY" -g)" = "$(cat "$WORK/device.before")" ] || fail "the device's settings were not put back"

step "the capture file"
got="$WORK/run/leitmemf.txt"
[ -s "$got" ] || fail "the capture file is empty"
size=$(file_size "$got")
[ "$size" -lt 200000 ] || fail "the capture is complete: the signal came too late"
# It is a prefix of the data the printer sent after ACK and the two status
# bytes of the reading (the detection's three come first).
tail -c +7 "$WORK/sent.bin" | head -c "$size" >"$WORK/prefix"
cmp "$WORK/prefix" "$got" || fail "the capture file is not what was sent"
echo "  $size bytes kept"
echo "PASS: $E2E_NAME"
