#!/usr/bin/env bash
# The line dies in the middle of a reading and comes back. COM1 is a name in
# /dev/serial/by-id of a /dev of the row's own (in a mount namespace of its
# own), where the row plays udev: the name leads to the simulator's
# pseudo-terminal as udev's leads to a USB adapter; when the simulator is
# killed mid-stream the name goes with it, and it comes back leading to a
# new simulator on a new pseudo-terminal. (A name that is not the device's
# own is never opened again: line_returns_reused.sh.)
#
# What must hold: the program neither dies nor spins while the line is gone
# (it shows its receive waiting window and uses next to no CPU time); it
# opens the same path again when the device is back and takes what the new
# printer sends, once after the operator's "S" at the time-out prompt and
# once by itself while the waiting window is up; the bytes captured before
# the line died are kept, in order, ahead of what came after; the editor
# gets the whole file; the device is given its settings back at the end.
. "$(dirname "$0")/namespace.sh"
in_own_mount_namespace "$0" "$@"
. "$(dirname "$0")/lib.sh"
dev_of_our_own

LINK=/dev/serial/by-id/usb-Simulated_Fiscal_Printer_0001-if00-port0

line_dies_mid_reading "$LINK"
sent_1=$(file_size "$WORK/sent.1")
echo "  the first printer sent $sent_1 bytes before it died"

step "the line is gone: the waiting window, and no spinning"
wait_screen "Aguardando recepcao!" 5
still_running
before=$(cpu_ms "$(leitmemf_pid)")
sleep 3
after=$(cpu_ms "$(leitmemf_pid)")
echo "  CPU time over 3 s with the line gone: $((after - before)) ms"
[ $((after - before)) -lt 300 ] || fail "the program used $((after - before)) ms of CPU in 3 s with the line gone"
refute_screen "TIMEOUT DE RECEPCAO"
screen | sed -n '12,16p'

step "a key: the prompt; a new printer on a new pseudo-terminal; \"S\""
keys x
wait_screen "TIMEOUT DE RECEPCAO - Retentar (S/N)?" 5
start_named_sim second --noise 41 42 43 --record "$WORK/sent.2"
point_link "$LINK" "${SIM_PTYS[second]}"
# The line looks for its device every half second, also while the prompt
# waits for the key.
sleep 1.5
still_running
keys S
wait_gone "TIMEOUT DE RECEPCAO" 5
# Those three bytes are no end of the reading: it waits on.
wait_screen "Aguardando recepcao!" 5
still_running
[ "$(file_size "$WORK/sent.2")" -eq 3 ] || fail "the second printer sent $(file_size "$WORK/sent.2") bytes, not 3"

step "that printer dies too; a third comes while the window is up"
rm -f "$LINK"
kill_sim "${SIMS[second]}"
unset 'SIMS[second]'
sleep 1
still_running
start_named_sim third --noise 44 45 03 --record "$WORK/sent.3"
device_3=$(device_settings "${SIM_PTYS[third]}")
point_link "$LINK" "${SIM_PTYS[third]}"
wait_file "$EDITS/copy.0" 15

step "the capture file"
got="$EDITS/copy.0"
size=$(file_size "$got")
kept=$((size - 6))
[ "$kept" -gt 0 ] || fail "nothing of the first printer's stream was kept"
# What came before the line died: the first printer's data after the
# detection's reply and the reading's ACK and status bytes, from its start.
bytes_of "$WORK/sent.1" 6 "$kept" >"$WORK/prefix"
head -c "$kept" "$got" >"$WORK/got.prefix"
cmp "$WORK/prefix" "$WORK/got.prefix" || fail "the bytes from before the line died are not the printer's, in order"
[ "$(tail -c 6 "$got" | od -An -tx1 | tr -d ' \n')" = "41424344451a" ] ||
  fail "the file does not end with what the new printers sent: $(tail -c 6 "$got" | od -An -tx1)"
cmp "$got" "$WORK/run/leitmemf.txt" || fail "leitmemf.txt is not what the editor was given"
echo "  $kept bytes kept from the first printer; $((sent_1 - 6 - kept)) it wrote never reached the program (they were in the pseudo-terminal when it hung up)"

step "back at the main menu; ESC; the device put back"
wait_screen "Leitura da Memoria Fiscal em arquivo." 10
key Escape
code=$(wait_exit 10)
[ "$code" = "0" ] || fail "exit code $code"
[ "$(device_settings "${SIM_PTYS[third]}")" = "$device_3" ] || fail "the device's settings were not put back"
finish
