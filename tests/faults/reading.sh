#!/usr/bin/env bash
# reading.sh MODE: what the printer does around a reading, end to end.
#
#   state          ACK 00 40 (a full fiscal memory, a state of the printer)
#                  and the reading after it: captured whole, the editor opens
#                  it; the status report as ever
#   silence        ACK and its status, then not one byte; "N" at the receive
#                  question: the earlier leitmemf.txt as it was, one line on
#                  standard error saying so, exit status 3
#   stop           a reading without end: a key brings the receive question
#                  at once; "S" goes on with nothing lost; "s" alone, as the
#                  question's first answer, goes on at once; "n" alone ends
#                  with the file holding what came, exit status 3
#   flood          a device that sends without pause, faster than the program
#                  takes it: a key ends the detection's wait, the menu
#                  answers, and the command goes within seconds of the last
#                  digit (a communication error, as the reply is the flood's)
#   still_sending  the program killed in the middle of a reading, the printer
#                  sending on when it starts again: the detection gives up on
#                  the line and says so, "1" finds the printer once it has
#                  finished, and the next reading is the printer's own
. "$(dirname "$0")/lib.sh"

MODE=${1:?a mode}
EARLIER=$'a leitura anterior\r\n\x1A'

earlier_reading() { printf '%s' "$EARLIER" >"$WORK/run/leitmemf.txt"; }
is_earlier_reading() { [ "$(cat "$WORK/run/leitmemf.txt")" = "$(printf '%s' "$EARLIER")" ]; }

# At the main menu, a reading asked for and its status report closed.
reading_to_capture() {
  ask_reading 010195311296
  wait_screen "$1" 10
  keys x
  wait_screen "Recebendo Leitura da Memoria Fiscal" 5
}

case "$MODE" in
state)
  start_sim --fast --status 00 40 --record "$WORK/sent.bin"
  earlier_reading
  start_pane
  run_leitmemf
  wait_screen "Leitura da Memoria Fiscal em arquivo." 10
  step "ACK 00 40: reported as ever, and the reading follows"
  ask_reading 010195311296
  wait_screen "ACK 00 40" 10
  wait_screen "Memoria Fiscal Lotada" 5
  keys x
  wait_file "$EDITS/copy.0" 15
  # The detection's reply (06 00 40 too: the status is the printer's), then
  # the reading's: 06 00 40, the data, 03.
  head=$(head -c 6 "$WORK/sent.bin" | od -An -tx1 | tr -d ' \n')
  [ "$head" = "060040060040" ] || fail "the record starts with $head"
  tail -c +7 "$WORK/sent.bin" >"$WORK/data"
  [ "$(tail -c 1 "$WORK/data" | od -An -tx1 | tr -d ' ')" = "03" ] || fail "the reading did not end with 03"
  head -c -1 "$WORK/data" >"$WORK/expected"
  printf '\032' >>"$WORK/expected"
  cmp "$WORK/expected" "$EDITS/copy.0" || fail "the capture is not the reading"
  wait_screen "Leitura da Memoria Fiscal em arquivo." 10
  keys $'\e'
  code=$(wait_exit 10)
  [ "$code" = "0" ] || fail "exit code $code, not 0"
  ;;

silence)
  start_sim --fast --truncate --size 0
  earlier_reading
  start_pane
  run_leitmemf
  wait_screen "Leitura da Memoria Fiscal em arquivo." 10
  step "ACK, then nothing: N at the question"
  reading_to_capture "ACK 00 00"
  wait_screen "Aguardando recepcao!" 10
  keys x
  wait_screen "TIMEOUT DE RECEPCAO - Retentar (S/N)?" 5
  keys n
  code=$(wait_exit 10)
  [ "$code" = "3" ] || fail "exit code $code, not 3"
  is_earlier_reading || fail "the earlier reading is gone: $(od -An -c "$WORK/run/leitmemf.txt" | head -3)"
  line="leitmemf: no reading was received: leitmemf.txt is unchanged"
  [ "$(screen | grep -c -F "$line")" = "1" ] || fail "not one line saying: $line"
  [ -e "$EDITS/args.0" ] && fail "the editor ran"
  ;;

stop)
  start_sim --endless --record "$WORK/sent.bin"
  earlier_reading
  start_pane
  run_leitmemf
  wait_screen "Leitura da Memoria Fiscal em arquivo." 10
  step "a reading without end, a key: the question at once"
  reading_to_capture "ACK 00 00"
  wait_size "$WORK/sent.bin" 3000 10
  keys x
  wait_screen "TIMEOUT DE RECEPCAO - Retentar (S/N)?" 2
  first=$(file_size "$WORK/sent.bin")
  sleep 3
  step "S: the capture goes on"
  keys s
  wait_gone "TIMEOUT DE RECEPCAO - Retentar (S/N)?" 5
  wait_size "$WORK/sent.bin" $((first + 3000)) 10
  still_running
  step "a key stays the question's answer: S goes on at once"
  first=$(file_size "$WORK/sent.bin")
  keys s
  sleep 1
  refute_screen "TIMEOUT DE RECEPCAO - Retentar (S/N)?"
  wait_size "$WORK/sent.bin" $((first + 500)) 10
  step "N alone: the program ends with what came"
  keys n
  code=$(wait_exit 10)
  [ "$code" = "3" ] || fail "exit code $code, not 3"
  size=$(file_size "$WORK/run/leitmemf.txt")
  [ "$size" -gt "$first" ] || fail "the file holds $size bytes, no more than the $first sent before the first key"
  line="leitmemf: leitmemf.txt is incomplete: it holds $size bytes"
  [ "$(screen | grep -c -F "$line")" = "1" ] || fail "not one line saying: $line"
  # Nothing lost: the file is the data as sent, from its start.
  bytes_of "$WORK/sent.bin" 6 "$size" >"$WORK/expected"
  cmp "$WORK/expected" "$WORK/run/leitmemf.txt" || fail "the file is not the start of the reading"
  [ -e "$EDITS/args.0" ] && fail "the editor ran"
  ;;

flood)
  start_sim --flood
  start_pane
  run_leitmemf
  wait_screen "Leitura da Memoria Fiscal em arquivo." 10
  step "the detection waits for the line to be quiet: a key ends that"
  sleep 1
  keys x
  wait_screen "Nao foi possivel detetar a impressora em COM1" 5
  keys 2
  wait_gone "Nao foi possivel detetar a impressora em COM1" 10
  step "a reading: the command goes within seconds of the last digit"
  ask_reading 010195311296
  start=$(date +%s%N)
  wait_screen "Erro de Comunicacao" 10
  took=$((($(date +%s%N) - start) / 1000000))
  echo "the reply came $took ms after the last digit"
  keys x
  wait_screen "Leitura da Memoria Fiscal em arquivo." 10
  keys $'\e'
  code=$(wait_exit 10)
  # The reading was refused (a communication error): 4.
  [ "$code" = "4" ] || fail "exit code $code, not 4"
  [ -e "$WORK/run/leitmemf.txt" ] && fail "a file was written"
  ;;

still_sending)
  # 15000 data bytes: about 16 s at 9600 baud.
  start_sim --size 15000 --record "$WORK/sent.bin"
  start_pane
  run_leitmemf
  wait_screen "Leitura da Memoria Fiscal em arquivo." 10
  step "a reading, the program killed in its middle"
  reading_to_capture "ACK 00 00"
  wait_size "$WORK/sent.bin" 3000 10
  kill -KILL "$(leitmemf_pid)"
  # Killed, it gave nothing back: its screen is still on the pane.
  wait_screen "EXIT=137" 10
  sent_then=$(file_size "$WORK/sent.bin")
  step "started again while the printer sends on"
  run_line "tput rmcup; stty sane; clear"
  wait_gone "EXIT=137" 5
  run_leitmemf
  # The detection gives up on the line after about 3 s and says so; "1"
  # tries again, each try waiting as long again for the line to go quiet,
  # until the printer has sent the rest of the reading (the detection's
  # reply and the reading's 3, the data, the end byte) and answers.
  wait_screen "A linha nao parou de enviar dados" 10
  [ "$sent_then" -lt $((3 + 3 + 15000 + 1)) ] || fail "the printer had finished before the start"
  end=$((SECONDS + 40))
  while [ "$(file_size "$WORK/sent.bin")" -lt $((3 + 3 + 15000 + 1 + 3)) ]; do
    [ "$SECONDS" -lt "$end" ] || fail "the printer was not found once it had finished"
    if screen | grep -qF "Nao foi possivel detetar"; then
      keys 1
      wait_gone "Nao foi possivel detetar" 5
    fi
    sleep 0.2
  done
  wait_screen "Leitura da Memoria Fiscal em arquivo." 10
  sleep 1
  refute_screen "Nao foi possivel detetar"
  step "the next reading is the printer's own"
  reading_to_capture "ACK 00 00"
  wait_file "$EDITS/copy.0" 30
  reading_from_record "$WORK/sent.bin" $((3 + 3 + 15000 + 1 + 3)) "$WORK/expected" >/dev/null
  cmp "$WORK/expected" "$EDITS/copy.0" || fail "the capture is not the second reading"
  wait_screen "Leitura da Memoria Fiscal em arquivo." 10
  keys $'\e'
  code=$(wait_exit 10)
  [ "$code" = "0" ] || fail "exit code $code, not 0"
  ;;

*)
  fail "no such mode: $MODE"
  ;;
esac
finish "$MODE"
