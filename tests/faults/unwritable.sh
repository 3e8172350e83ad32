#!/usr/bin/env bash
# unwritable.sh directory|nobody: leitmemf.txt cannot be created.
#   directory: a directory stands where the file would go (root may write
#              anywhere, so this is how root meets the failure);
#   nobody:    the program runs as the unprivileged user nobody in a
#              directory it may not write (as an ordinary user where the
#              test is not root).
#
# What must hold: the operator is told the file could not be created and the
# reading was not saved; nothing is reported as a success (no editor, no
# file); the menu comes back within seconds, while the printer still sends;
# the rest of the stream is taken off the line, so the next reading, asked
# for once the printer has finished, gets a clean reply of its own ("ACK 00
# 00", "Comando Executado"); the device gets its settings back at the end.
MODE=${1:-}
. "$(dirname "$0")/lib.sh"

start_sim --days 400 --record "$WORK/sent.bin"
device_before=$(device_settings "$PTY")
as=()
case "$MODE" in
  directory) mkdir "$WORK/run/leitmemf.txt" ;;
  nobody)
    if [ "$(id -u)" -eq 0 ]; then
      command -v setpriv >/dev/null || { echo "setpriv is not installed: skipped"; exit 77; }
      # nobody must reach the program, the editor and the device, not write
      # the working directory.
      chmod 755 "$WORK"
      chmod 666 "$PTY"
      as=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
    fi
    chmod 555 "$WORK/run"
    FAULTS_ON_EXIT+=("chmod 755 '$WORK/run'")
    ;;
  *) fail "unwritable.sh directory|nobody" ;;
esac
start_pane
run_leitmemf_on "$PTY" "${as[@]}"
wait_screen "Leitura da Memoria Fiscal em arquivo." 10
if [ "$MODE" = nobody ]; then
  [ "$(stat -c %u "/proc/$(leitmemf_pid)")" = "$( [ "$(id -u)" -eq 0 ] && echo 65534 || id -u)" ] ||
    fail "the program does not run as the user it should"
fi

not_created() {
  wait_screen "Erro: nao foi possivel criar o arquivo" 10
  wait_screen "A leitura nao foi gravada." 2
  keys k
  wait_screen "Leitura da Memoria Fiscal em arquivo." 10
}

# Until the printer has sent the end byte of the answer whose ACK is at
# offset $1 of its record.
printer_done() {
  local end=$(($(date +%s%N) + 90 * 1000000000))
  while [ "$(date +%s%N)" -lt "$end" ]; do
    tail -c +"$(($1 + 4))" "$WORK/sent.bin" | LC_ALL=C grep -qaU $'\x03' && return 0
    sleep 0.2
  done
  fail "the printer did not finish its answer at $1"
}

step "a reading with nowhere to go"
ask_reading 010195311296
wait_screen "ACK 00 00" 10
keys x
not_created
still_sending=$(file_size "$WORK/sent.bin")
printer_done 3
[ "$(file_size "$WORK/sent.bin")" -gt "$still_sending" ] || fail "the menu came back only once the printer was done"

step "the next reading gets its own clean reply"
first_end=$(reading_from_record "$WORK/sent.bin" 3 "$WORK/first")
ask_reading 010395310395
wait_screen "ACK 00 00" 10
wait_screen "Comando Executado" 5
keys x
not_created
printer_done "$first_end"

step "nothing was reported as a success"
[ -e "$EDITS/args.0" ] && fail "the editor ran"
[ -f "$WORK/run/leitmemf.txt" ] && fail "a capture file was written"
# Both answers came whole, and nothing more.
end=$(reading_from_record "$WORK/sent.bin" "$first_end" "$WORK/second")
[ "$end" -eq "$(file_size "$WORK/sent.bin")" ] || fail "the simulator sent more than the two readings"

key Escape
code=$(wait_exit 10)
# The last reading was not saved: 1, and a line that says so.
[ "$code" = "1" ] || fail "exit code $code, not 1"
wait_screen "leitmemf: the reading was not saved: leitmemf.txt could not be created" 2
[ "$(device_settings "$PTY")" = "$device_before" ] || fail "the device's settings were not put back"
finish "$MODE"
