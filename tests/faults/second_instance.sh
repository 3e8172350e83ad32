#!/usr/bin/env bash
# A second leitmemf on the device the first one holds, by its own path and
# through a symlink to it, each in a terminal of its own.
#
# What must hold: the second is refused before it takes the screen, with one
# line on its standard error that names the device and says it is in use,
# and a non-zero exit status; it leaves the device's settings alone; the
# first goes on as if nothing had happened: a whole reading gives the file
# the printer sent, and at its end the device gets its own settings back.
. "$(dirname "$0")/lib.sh"

start_sim --fast --days 60 --record "$WORK/sent.bin"
device_before=$(device_cooked "$PTY")
ln -s "$PTY" "$WORK/com1"
start_pane
run_leitmemf
wait_screen "Leitura da Memoria Fiscal em arquivo." 10
device_held=$(device_settings "$PTY")

# second PATH NAME: a second program on PATH is refused in one line that
# says the device is in use, and the first goes on unaffected.
second() {
  local path=$1 name=$2
  leitmemf_in_window "$path" "$name"
  local rc lines
  rc=$(cat "$WORK/$name.rc")
  lines=$(wc -l <"$WORK/$name.err")
  [ "$rc" -ne 0 ] || fail "the second program was not refused"
  [ "$lines" -eq 1 ] || fail "the second program said $lines lines, not one: $(cat "$WORK/$name.err")"
  grep -qF "$PTY" "$WORK/$name.err" || grep -qF "$path" "$WORK/$name.err" || fail "the message names no device"
  grep -qi "in use" "$WORK/$name.err" || fail "the message does not say the device is in use"
  [ "$(device_settings "$PTY")" = "$device_held" ] || fail "the second program changed the device's settings"
  still_running
}

step "a second program on the same path"
second "$PTY" direct
step "a second program through a symlink to it"
second "$WORK/com1" linked

step "the first goes on: a whole reading"
screen | grep -qF "Leitura da Memoria Fiscal em arquivo." || fail "the first program's screen changed"
ask_reading 020195280295
wait_screen "Comando Executado" 10
keys x
wait_file "$EDITS/copy.0" 30
reading_from_record "$WORK/sent.bin" 3 "$WORK/expected" >/dev/null
cmp "$WORK/expected" "$EDITS/copy.0" || fail "the reading is not what was sent"
wait_screen "Leitura da Memoria Fiscal em arquivo." 10
key Escape
code=$(wait_exit 10)
[ "$code" = "0" ] || fail "exit code $code"
[ "$(device_settings "$PTY")" = "$device_before" ] || fail "the device's settings were not put back"
finish
