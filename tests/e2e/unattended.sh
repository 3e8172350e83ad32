#!/usr/bin/env bash
# A reading with nobody at the keyboard (--read), against ecfsim, with
# standard input closed and standard output a pipe. One case a run:
#   readings      by dates and by counters, each byte for byte what an
#                 interactive reading of the same printer saves
#   statuses      each exit status from its cause, the lines standard error
#                 carries, wrong command lines, --output onto a link or into
#                 a missing folder
#   pause_longer  a printer that pauses longer than --wait: given up, 3
#   pause_shorter one that pauses less: waited out, the whole reading, 0
#   truncated     a reading without its end byte: 3, the file incomplete
#   progress_tty  the progress line redrawn in place on a terminal (tmux)
#   progress_pipe the progress line every 10 s on a pipe
#   two_readings  a second --read into the file a first one is writing:
#                 refused before anything is opened, 1; the first's file
#                 its reading alone, whole
. "$(dirname "$0")/lib.sh"

CASE=${1:?a case}

# unattended ARGS...: leitmemf on COM1 = the simulator, from the run
# directory, standard input closed, standard output through a pipe,
# standard error into $WORK/err; its status in $CODE.
unattended() {
  (cd "$WORK/run" && PATH="$WORK/bin:$PATH" timeout -s KILL 100 "$LEITMEMF" --com1 "$PTY" --com2 none --com3 none --com4 none "$@" \
    <&- 2>"$WORK/err" | cat >"$WORK/stdout")
  CODE=${PIPESTATUS[0]}
  [ -s "$WORK/stdout" ] && fail "something went to standard output: $(head -c 200 "$WORK/stdout")"
  return 0
}
expect_code() { [ "$CODE" = "$1" ] || fail "exit status $CODE, not $1 ($2); standard error: $(cat "$WORK/err")"; }
said() { grep -qF -- "$1" "$WORK/err" || fail "standard error does not say '$1': $(cat "$WORK/err")"; }

case $CASE in
readings)
  start_sim --fast --days 60
  start_pane
  step "interactive readings, to compare with"
  interactive_readings
  [ "$(wait_exit 10)" = 0 ] || fail "the interactive program did not end with 0"
  rm -f "$WORK/run/leitmemf.txt"

  step "by dates, into leitmemf.txt"
  unattended --read dates 020195 280295
  expect_code 0 "a whole reading"
  cmp "$EDITS/copy.0" "$WORK/run/leitmemf.txt" || fail "the date reading differs from the interactive one"
  [ "$(file_size "$WORK/run/leitmemf.txt")" -gt 200 ] || fail "the reading is too short to mean anything"
  for line in "COM1: $PTY" "printer detected on COM1" "reading dates 020195 to 280295" "ACK 00 00" \
    "Comando Executado" "the reading is in leitmemf.txt ($(file_size "$WORK/run/leitmemf.txt") bytes)"; do
    said "leitmemf: $line"
  done
  grep -q "^leitmemf: receiving: [0-9]* bytes, " "$WORK/err" || fail "no progress line: $(cat "$WORK/err")"

  step "by counters, into --output"
  unattended --read counters 0005 0020 --output "$WORK/counters.txt"
  expect_code 0 "a whole reading"
  cmp "$EDITS/copy.1" "$WORK/counters.txt" || fail "the counter reading differs from the interactive one"
  said "reading counters 0005 to 0020"
  cmp -s "$EDITS/copy.0" "$WORK/counters.txt" && fail "both readings gave the same file"
  [ -e "$EDITS/args.2" ] && fail "the editor ran"
  ;;

statuses)
  step "wrong command lines: one line each, status 2, nothing opened"
  PTY=/dev/null/nothing
  while IFS='|' read -r args message; do
    # shellcheck disable=SC2086
    unattended $args
    expect_code 2 "$args"
    [ "$(grep -c . "$WORK/err")" -le 2 ] || fail "$args: more than a line and its hint: $(cat "$WORK/err")"
    said "leitmemf: $message"
  done <<'EOF'
--read dates 320195 311295|--read dates: 320195: the day must be 01 to 31
--read dates 010195 011395|--read dates: 011395: the month must be 01 to 12
--read dates 000195 311295|--read dates: 000195: the day must be 01 to 31
--read dates 0101 311295|--read dates: '0101' is not a date DDMMYY
--read dates 010195|--read dates needs two dates
--read counters 0001 10000|--read counters: '10000' is not a counter of four digits (0000 to 9999)
--read counters 00a1 0002|--read counters: '00a1' is not a counter
--read weeks 1 2|--read takes 'dates' or 'counters', not 'weeks'
--read counters 0001 0002 --wait soon|--wait: 'soon' is not a number of seconds (0 to 86400)
--read counters 0001 0002 --wait 86401|--wait: '86401' is not a number
--output x.txt|--output goes with --read
EOF

  step "a port that cannot be used: 1"
  unattended --read counters 0001 0002
  expect_code 1 "no such device"

  step "a healthy printer whose status is a state (a full fiscal memory): 0"
  start_sim --fast --days 60 --status 00 40
  unattended --read counters 0001 0003
  expect_code 0 "a whole reading with a full memory"
  said "leitmemf: ACK 00 40"
  said "leitmemf: Comando Não Executado"
  said "leitmemf: Memoria Fiscal Lotada"

  step "--output onto a symbolic link: refused before anything, 1"
  printf 'theirs' >"$WORK/theirs.txt"
  ln -s "$WORK/theirs.txt" "$WORK/link.txt"
  unattended --read counters 0001 0003 --output "$WORK/link.txt"
  expect_code 1 "a link"
  said "link.txt: is a symbolic link: refused"
  [ "$(cat "$WORK/theirs.txt")" = theirs ] || fail "the link's file was written"
  kill -0 "$SIM_PID" || fail "ecfsim went"

  step "--output a second name of another file (a hard link): the name takes the reading, the other keeps its own, 0"
  printf 'backup' >"$WORK/backup.txt"
  ln "$WORK/backup.txt" "$WORK/hard.txt"
  kill "$SIM_PID"; wait "$SIM_PID" 2>/dev/null
  start_sim --fast --days 60 --record "$WORK/sent.hard"
  unattended --read counters 0001 0003 --output "$WORK/hard.txt"
  expect_code 0 "a hard link"
  [ "$(cat "$WORK/backup.txt")" = backup ] || fail "the hard link's file was written"
  reading_from_record "$WORK/sent.hard" 3 "$WORK/expected" >/dev/null
  cmp "$WORK/expected" "$WORK/hard.txt" || fail "hard.txt is not the reading"

  step "a file whose folder is not there: refused before anything, 1"
  unattended --read counters 0001 0003 --output "$WORK/no/such/folder.txt"
  expect_code 1 "no folder"
  said "leitmemf: $WORK/no/such/folder.txt: its folder does not exist: refused"
  kill "$SIM_PID"; wait "$SIM_PID" 2>/dev/null

  step "a printer that refuses the reading: NAK, 4; another first byte, 4"
  printf 'a leitura anterior\032' >"$WORK/run/leitmemf.txt"
  for byte in 15 41; do
    start_sim --fast --refuse-reading "$byte"
    unattended --read dates 010195 311295
    expect_code 4 "refused with $byte"
    kill "$SIM_PID"; wait "$SIM_PID" 2>/dev/null
  done
  said "leitmemf: Erro de Comunicacao"
  said "leitmemf: the printer refused the reading"
  [ "$(cat "$WORK/run/leitmemf.txt")" = "$(printf 'a leitura anterior\032')" ] || fail "the earlier reading was touched"

  step "no printer (silent, or NAK to everything): tried twice, 5"
  for fault in --silent --nak; do
    start_sim --fast "$fault" --record "$WORK/sent$fault"
    unattended --read dates 010195 311295
    expect_code 5 "$fault"
    [ "$(grep -c "Nao foi possivel detetar a impressora em COM1" "$WORK/err")" = 2 ] ||
      fail "$fault: not two failure windows: $(cat "$WORK/err")"
    said "no printer was detected on COM1"
    kill "$SIM_PID"; wait "$SIM_PID" 2>/dev/null
  done
  [ "$(od -An -tx1 "$WORK/sent--nak" | tr -d ' \n')" = "1515" ] || fail "not two detections"
  ;;

pause_longer)
  # The time-out prompt comes after 30 s without a byte; with --wait 5 its
  # first answer is N.
  start_sim --fast --days 60 --pause-after 100 --pause-for 45000
  unattended --read counters 0001 0010 --output part.txt --wait 5
  expect_code 3 "given up"
  said "TIMEOUT DE RECEPCAO - Retentar (S/N)? N"
  said "leitmemf: part.txt is incomplete: it holds 100 bytes"
  [ "$(file_size "$WORK/run/part.txt")" = 100 ] || fail "the file holds $(file_size "$WORK/run/part.txt") bytes"
  ;;

pause_shorter)
  start_sim --fast --days 60 --pause-after 100 --pause-for 34000 --record "$WORK/sent.bin"
  unattended --read counters 0001 0010 --output whole.txt --wait 40
  expect_code 0 "waited out"
  said "TIMEOUT DE RECEPCAO - Retentar (S/N)? S"
  grep -q "Retentar (S/N)? N" "$WORK/err" && fail "answered N: $(cat "$WORK/err")"
  reading_from_record "$WORK/sent.bin" 3 "$WORK/expected" >/dev/null
  cmp "$WORK/expected" "$WORK/run/whole.txt" || fail "the file is not what the printer sent"
  ;;

truncated)
  start_sim --fast --days 60 --truncate
  unattended --read counters 0001 0010 --wait 0
  expect_code 3 "no end byte"
  said "leitmemf: leitmemf.txt is incomplete: it holds"
  ;;

progress_tty)
  # About 12 s at 9600 baud; standard error is the pane's terminal.
  start_sim --size 12000
  start_pane
  run_line "cd '$WORK/run' && '$LEITMEMF' --com1 '$PTY' --com2 none --com3 none --com4 none --read counters 0001 0010 <&- | cat; echo EXIT=\${PIPESTATUS[0]}"
  wait_screen "leitmemf: receiving: " 20
  sleep 3
  first=$(screen | grep -c "receiving: ")
  bytes1=$(screen | sed -n 's/.*receiving: \([0-9]*\) bytes.*/\1/p' | tail -1)
  sleep 3
  bytes2=$(screen | sed -n 's/.*receiving: \([0-9]*\) bytes.*/\1/p' | tail -1)
  [ "$first" = 1 ] && [ "$(screen | grep -c "receiving: ")" = 1 ] ||
    fail "the progress line is not one line redrawn"
  [ "$bytes2" -gt "$bytes1" ] || fail "the count did not move: $bytes1, then $bytes2"
  wait_screen "EXIT=0" 30
  screen | grep -q "receiving: 12001 bytes, [0-9]* bytes/s, [0-9.]* s *$" || fail "the last progress line is not the whole reading"
  [ "$(screen | grep -c "receiving: ")" = 1 ] || fail "more than one progress line at the end"
  screen | grep -q "leitmemf: the reading is in leitmemf.txt (12001 bytes)" || fail "no end line"
  ;;

progress_pipe)
  # About 25 s at 9600 baud.
  start_sim --size 24000
  unattended --read counters 0001 0010
  expect_code 0 "a whole reading"
  grep "receiving: " "$WORK/err" | sed 's/.*, \([0-9.]*\) s$/\1/' >"$WORK/times"
  [ "$(wc -l <"$WORK/times")" -ge 3 ] || fail "fewer than three progress lines: $(cat "$WORK/err")"
  # Every line but the last (the capture's end) 10 s after the one before.
  awk 'NR > 1 { gap[NR] = $1 - prev } { prev = $1 } END {
         for (i = 2; i < NR; i++) if (gap[i] < 9.9 || gap[i] > 10.5) { print "gap " gap[i]; exit 1 } }' \
    "$WORK/times" || fail "progress lines not 10 s apart: $(cat "$WORK/times" | tr '\n' ' ')"
  grep -q "receiving: 24001 bytes" "$WORK/err" || fail "no last progress line of the whole reading"
  ;;

two_readings)
  # About 6 s at 9600 baud.
  start_sim --size 6000 --record "$WORK/sent.bin"
  (cd "$WORK/run" && timeout -s KILL 100 "$LEITMEMF" --com1 "$PTY" --com2 none --com3 none --com4 none \
    --read counters 0001 0010 --output leitmemf.txt <&- >/dev/null 2>"$WORK/err.first"; echo $? >"$WORK/code.first") &
  first=$!
  for _ in $(seq 200); do
    [ -s "$WORK/run/leitmemf.txt" ] && break
    sleep 0.1
  done
  [ -s "$WORK/run/leitmemf.txt" ] || fail "the first reading did not start within 20 s: $(cat "$WORK/err.first")"
  step "a second reading into the same file while the first writes it"
  (cd "$WORK/run" && timeout -s KILL 100 "$LEITMEMF" --printer --no-default-ports \
    --read counters 0001 0002 --output leitmemf.txt <&- >/dev/null 2>"$WORK/err")
  CODE=$?
  expect_code 1 "the file is being written by another leitmemf"
  # Told before anything is opened: the file's writer's mark.
  said "leitmemf: leitmemf.txt: another leitmemf is writing it: refused"
  kill -0 "$first" 2>/dev/null || fail "the first reading ended as the second was refused"
  step "the first reading whole"
  wait "$first"
  [ "$(cat "$WORK/code.first")" = 0 ] || fail "the first exited $(cat "$WORK/code.first"): $(cat "$WORK/err.first")"
  reading_from_record "$WORK/sent.bin" 3 "$WORK/expected" >/dev/null
  cmp "$WORK/expected" "$WORK/run/leitmemf.txt" || fail "leitmemf.txt is not the first reading alone"
  ;;

*)
  fail "no case $CASE"
  ;;
esac
echo "PASS: $E2E_NAME $CASE"
