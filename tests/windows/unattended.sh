#!/usr/bin/env bash
# leitmemf.exe --read under wine, with nobody at the keyboard: ecfsim on a
# pseudo-terminal mapped as COM1, standard input closed, standard output a
# pipe, no console used. One case a run:
#   readings  by dates and by counters, byte for byte what the Linux
#             program's interactive reading of the same printer saves;
#             each quick exit status from its cause; a wrong date
#   pauses    a reading without its end byte, a printer that pauses longer
#             than --wait and one that pauses less
#   ends      every message of --status FF FF said; a write that fails (a
#             file-size limit): 1 and its line; Ctrl-C during a capture (a
#             SIGINT, which wine gives the console's handler): 130 and the
#             bytes the file holds, every one counted; a line that never
#             goes quiet (a flood): 5 and its line; a reading without end
#             cut at a small capture limit: 3
#   names     --output names that are no file to write (devices, wildcards,
#             a blank, a stream, a missing folder, a folder), each refused
#             with its reason before the printer is asked; a hard-link
#             backup, whose other name keeps the earlier reading
#   two       a second --read into the file a first one is writing:
#             refused before anything is opened, 1; the first's file its
#             reading alone, whole
#   console   in a console of its own, as a shortcut or Explorer starts it:
#             the lines on the console (accents and a name outside the ANSI
#             code page as they are), then a key to close; started by the
#             Task Scheduler, the same ends by itself
#   folders   as an administrator (every wine program is one), no reading
#             through a folder that leads elsewhere or that anyone may change
. "$(dirname "$0")/lib.sh"
[[ -x $ECFSIM && -x $LEITMEMF ]] || { echo "SKIP: no Linux ecfsim and leitmemf (ECFSIM, LEITMEMF)"; exit 77; }

CASE=${1:?a case}

# exe_read ARGS...: leitmemf.exe on COM1 from the run directory, standard
# input closed, standard output through a pipe, standard error (CRs
# dropped) into $WORK/err; its status in $CODE.
exe_read() {
  (cd "$WORK/run" && "$SANDBOX" "$LEITMEMF_EXE" --com1 COM1 --com2 none --com3 none --com4 none "$@" \
    <&- 2>"$WORK/err.raw" | cat >"$WORK/stdout")
  CODE=${PIPESTATUS[0]}
  tr -d '\r' <"$WORK/err.raw" >"$WORK/err"
  [ -s "$WORK/stdout" ] && fail "something went to standard output: $(head -c 200 "$WORK/stdout")"
  return 0
}
expect_code() { [ "$CODE" = "$1" ] || fail "exit status $CODE, not $1 ($2); standard error: $(cat "$WORK/err")"; }
said() { grep -qF -- "$1" "$WORK/err" || fail "standard error does not say '$1': $(cat "$WORK/err")"; }
# sim ARGS...: a fresh ecfsim, mapped as COM1.
sim() {
  if [ -n "$SIM_PID" ]; then kill "$SIM_PID"; wait "$SIM_PID" 2>/dev/null; SIM_PID=; fi
  start_sim "$@"
  "$SANDBOX" --map "1=$PTY" || fail "COM1 could not be mapped to $PTY"
}

case $CASE in
readings)
  sim --fast --days 60
  start_pane
  step "the Linux program's interactive readings, to compare with"
  interactive_readings
  [ "$(wait_exit 10)" = 0 ] || fail "the Linux program did not end with 0"
  rm -f "$WORK/run/leitmemf.txt"

  step "by dates, into leitmemf.txt"
  exe_read --read dates 020195 280295
  expect_code 0 "a whole reading"
  cmp "$EDITS/copy.0" "$WORK/run/leitmemf.txt" || fail "the date reading differs from the interactive one"
  said "leitmemf: printer detected on COM1"
  said "leitmemf: ACK 00 00"
  said "leitmemf: the reading is in leitmemf.txt ($(file_size "$WORK/run/leitmemf.txt") bytes)"

  step "by counters, into --output"
  exe_read --read counters 0005 0020 --output counters.txt
  expect_code 0 "a whole reading"
  cmp "$EDITS/copy.1" "$WORK/run/counters.txt" || fail "the counter reading differs from the interactive one"
  [ -e "$EDITS/win-args" ] && fail "the editor ran"

  step "a wrong date: 2, one line"
  exe_read --read dates 010195 321295
  expect_code 2 "a day 32"
  said "leitmemf: --read dates: 321295: the day must be 01 to 31"

  step "a port that cannot be used: 1"
  (cd "$WORK/run" && "$SANDBOX" "$LEITMEMF_EXE" --com1 COM7 --com2 none --com3 none --com4 none \
    --read dates 010195 311295 <&- 2>/dev/null | cat >/dev/null)
  CODE=${PIPESTATUS[0]}
  expect_code 1 "COM7 is not there"

  step "a printer that refuses the reading: 4"
  sim --fast --refuse-reading 15
  exe_read --read dates 010195 311295
  expect_code 4 "NAK"
  said "leitmemf: NAK"

  step "a full fiscal memory is a state, not a refusal: 0"
  sim --fast --status 00 40
  exe_read --read counters 0001 0003 --output full.txt
  expect_code 0 "a full memory"
  said "leitmemf: Memoria Fiscal Lotada"
  # UTF-8 in a file, whatever the console's code page.
  said "leitmemf: Comando Não Executado"

  step "no printer: 5"
  sim --fast --silent
  exe_read --read dates 010195 311295
  expect_code 5 "silent"
  said "no printer was detected on COM1"
  ;;

pauses)
  step "no end byte: given up at the first time-out (--wait 0), 3"
  sim --fast --truncate
  exe_read --read counters 0001 0010 --wait 0
  expect_code 3 "no end byte"
  said "TIMEOUT DE RECEPCAO - Retentar (S/N)? N"
  said "leitmemf: leitmemf.txt is incomplete: it holds"

  step "a pause longer than --wait: 3"
  sim --fast --days 60 --pause-after 100 --pause-for 45000
  exe_read --read counters 0001 0010 --output part.txt --wait 5
  expect_code 3 "given up"
  [ "$(file_size "$WORK/run/part.txt")" = 100 ] || fail "the file holds $(file_size "$WORK/run/part.txt") bytes"

  step "a pause shorter than --wait: 0, the whole reading"
  sim --fast --days 60 --pause-after 100 --pause-for 34000 --record "$WORK/sent.bin"
  exe_read --read counters 0001 0010 --output whole.txt --wait 40
  expect_code 0 "waited out"
  said "TIMEOUT DE RECEPCAO - Retentar (S/N)? S"
  reading_from_record "$WORK/sent.bin" 3 "$WORK/expected" >/dev/null
  cmp "$WORK/expected" "$WORK/run/whole.txt" || fail "the file is not what the printer sent"
  ;;

ends)
  step "--status FF FF: every message of the status table"
  sim --fast --days 60 --status FF FF
  exe_read --read counters 0001 0010
  said_every_status_message "$WORK/err"

  step "a write that fails (a file-size limit of 2 KiB): 1"
  sim --fast --days 400
  (cd "$WORK/run" && trap '' XFSZ && ulimit -f 2 && exec "$SANDBOX" "$LEITMEMF_EXE" --com1 COM1 --com2 none \
    --com3 none --com4 none --read counters 0001 0400 --output small.txt <&- 2>"$WORK/err.raw" >/dev/null)
  CODE=$?
  tr -d '\r' <"$WORK/err.raw" >"$WORK/err"
  expect_code 1 "a failed write"
  said "leitmemf: small.txt is incomplete: a write failed: it holds $(file_size "$WORK/run/small.txt") bytes"
  [ "$(file_size "$WORK/run/small.txt")" -le 2048 ] || fail "the file holds $(file_size "$WORK/run/small.txt") bytes"

  step "Ctrl-C during the capture: 130"
  sim --days 400 --record "$WORK/sent.bin"
  (cd "$WORK/run" && exec env --default-signal=INT "$SANDBOX" "$LEITMEMF_EXE" --com1 COM1 --com2 none --com3 none \
    --com4 none --read counters 0001 0400 --output cut.txt <&- 2>"$WORK/err.raw" >/dev/null) &
  pid=$!
  for i in $(seq 600); do
    grep -q "receiving: " "$WORK/err.raw" 2>/dev/null && break
    sleep 0.05
  done
  sleep 2
  kill -INT "$pid"
  wait "$pid"
  CODE=$?
  tr -d '\r' <"$WORK/err.raw" >"$WORK/err"
  expect_code 130 "Ctrl-C"
  size=$(file_size "$WORK/run/cut.txt")
  [ "$size" -gt 0 ] || fail "nothing was written"
  said "leitmemf: ended by Ctrl-C: cut.txt is incomplete: it holds $size bytes"
  tail -c +7 "$WORK/sent.bin" | head -c "$size" | cmp - "$WORK/run/cut.txt" || fail "the file is not the start of the reading"

  step "a flood: each detection fails by itself; --wait 0 gives it one, then 5"
  sim --flood
  exe_read --read counters 0001 0010 --wait 0
  expect_code 5 "a flood"
  said "leitmemf: Nao foi possivel detetar a impressora em COM1: A linha nao parou de enviar dados"
  said "leitmemf: no printer was detected on COM1: the line kept sending"
  grep -q "printer detected" "$WORK/err" && fail "the printer was taken for detected: $(cat "$WORK/err")"

  step "a reading without end, cut at a capture limit set small: 3"
  sim --fast --endless
  LEITMEMF_CAPTURE_LIMIT=100000 exe_read --read counters 0001 0010 --output endless.txt
  expect_code 3 "a reading without end"
  [ "$(file_size "$WORK/run/endless.txt")" = 100000 ] || fail "the file holds $(file_size "$WORK/run/endless.txt") bytes"
  said "leitmemf: endless.txt is incomplete: the reading had no end in 100000 bytes"
  ;;

names)
  sim --fast --days 60 --record "$WORK/sent.bin"
  mkdir "$WORK/run/folder"
  while IFS='|' read -r name why; do
    step "--output '$name': $why"
    exe_read --read counters 0001 0003 --output "$name"
    expect_code 1 "$name"
    said "leitmemf: $name: $why: refused"
    [ -s "$WORK/sent.bin" ] && fail "the printer was asked: $(od -An -tx1 "$WORK/sent.bin" | head -2)"
  done <<'EOF'
NUL|is the name of a device
CON|is the name of a device
COM1|is the name of a device
lpt1.txt|is the name of a device
CONIN$|is the name of a device
\\.\NUL|is the name of a device
a*b.txt|is no valid file name
   |is no valid file name
a.txt:stream|is no valid file name
missing\leitmemf.txt|its folder does not exist
folder|is a folder
EOF

  step "a hard-link backup keeps the earlier reading; the name takes the new one"
  printf 'the earlier reading' >"$WORK/run/leitmemf.txt"
  ln "$WORK/run/leitmemf.txt" "$WORK/run/copia.txt"
  exe_read --read counters 0001 0003
  expect_code 0 "a reading over a hard link"
  reading_from_record "$WORK/sent.bin" 3 "$WORK/expected" >/dev/null
  cmp "$WORK/expected" "$WORK/run/leitmemf.txt" || fail "leitmemf.txt is not the reading"
  [ "$(cat "$WORK/run/copia.txt")" = "the earlier reading" ] || fail "the backup was written"
  ;;

two)
  # About 12 s at 9600 baud.
  sim --size 12000 --record "$WORK/sent.bin"
  (cd "$WORK/run" && "$SANDBOX" "$LEITMEMF_EXE" --com1 COM1 --com2 none --com3 none --com4 none \
    --read counters 0001 0010 --output leitmemf.txt <&- 2>"$WORK/err.first" | cat >/dev/null
    echo "${PIPESTATUS[0]}" >"$WORK/code.first") &
  first=$!
  end=$(($(now_ms) + 30000))
  until [ -s "$WORK/run/leitmemf.txt" ]; do
    [ "$(now_ms)" -lt "$end" ] || fail "the first reading wrote nothing: $(tr -d '\r' <"$WORK/err.first")"
    sleep 0.1
  done
  step "a second reading into the same file while the first writes it: 1"
  (cd "$WORK/run" && "$SANDBOX" "$LEITMEMF_EXE" --printer --no-default-ports \
    --read counters 0001 0002 --output leitmemf.txt <&- 2>"$WORK/err.raw" | cat >/dev/null)
  CODE=${PIPESTATUS[0]}
  tr -d '\r' <"$WORK/err.raw" >"$WORK/err"
  expect_code 1 "the file is being written by another leitmemf"
  # Told before anything is opened: the file's writer's mark.
  said "leitmemf: leitmemf.txt: another leitmemf is writing it: refused"
  kill -0 "$first" 2>/dev/null || fail "the first reading ended as the second was refused"
  step "the first reading whole"
  wait "$first"
  [ "$(cat "$WORK/code.first")" = 0 ] || fail "the first exited $(cat "$WORK/code.first"): $(tr -d '\r' <"$WORK/err.first")"
  reading_from_record "$WORK/sent.bin" 3 "$WORK/expected" >/dev/null
  cmp "$WORK/expected" "$WORK/run/leitmemf.txt" || fail "leitmemf.txt is not the first reading alone"
  ;;

console)
  prompt="leitmemf: press a key to close this window"
  name='leituração_日本.txt'
  sim --fast --status 00 40
  start_pane
  step "a console of its own: the lines, the outcome, and the window held for a key"
  run_exe --com1 COM1 --com2 none --com3 none --com4 none --read counters 0001 0003 --output "$name"
  wait_screen "$prompt" 60
  [ -s "$WORK/run/$name" ] || fail "no $name: $(ls "$WORK/run")"
  for line in "leitmemf: printer detected on COM1" "leitmemf: Comando Não Executado" \
              "leitmemf: Memoria Fiscal Lotada" \
              "leitmemf: the reading is in $name ($(file_size "$WORK/run/$name") bytes)"; do
    screen | grep -qxF "$line" || fail "the console does not show '$line'"
  done
  sleep 2
  screen | grep -q '^EXIT=' && fail "the program ended without a key"
  keys z
  [ "$(wait_exit 15)" = 0 ] || fail "the key did not end the program with 0"

  step "started by the Task Scheduler, alone on its console: it ends by itself"
  scheduler="$WINEPREFIX/drive_c/windows/system32/taskeng.exe"
  cp "$LEITMEMF_TASK_LAUNCHER" "$scheduler"
  run_line clear
  rm -f "$WORK/run/task.txt"
  LEITMEMF=$SANDBOX run_leitmemf_with "$scheduler" "$(winepath -w "$LEITMEMF_EXE")" --com1 COM1 --com2 none \
    --com3 none --com4 none --read counters 0001 0003 --output task.txt
  [ "$(wait_exit 60)" = 0 ] || fail "the task's reading did not end by itself with 0"
  refute_screen "$prompt"
  [ -s "$WORK/run/task.txt" ] || fail "the task's reading was not saved"
  ;;

folders)
  sim --fast --days 60
  mkdir -p "$WORK/real" "$WORK/run/open/inner"
  echo precious >"$WORK/real/target.txt"
  ln -s "$WORK/real" "$WORK/run/linkdir"
  step "a folder on the way that leads elsewhere (a link): refused, its target untouched"
  exe_read --read counters 0001 0003 --output 'linkdir\target.txt'
  expect_code 1 "a folder that leads elsewhere"
  said "linkdir leads to"
  [ "$(cat "$WORK/real/target.txt")" = precious ] || fail "the link's target was written"

  step "a folder on the way that anyone may change: refused"
  chmod 777 "$WORK/run/open"
  exe_read --read counters 0001 0003 --output 'open\inner\reading.txt'
  expect_code 1 "a folder anyone may change"
  said "open can be changed by Everyone"
  [ -e "$WORK/run/open/inner/reading.txt" ] && fail "the reading was written through a folder anyone may change"

  step "folders only the administrator may change: saved"
  chmod 755 "$WORK/run/open"
  exe_read --read counters 0001 0003 --output 'open\inner\reading.txt'
  expect_code 0 "folders of the administrator's"
  ;;

*)
  fail "no case $CASE"
  ;;
esac
echo "PASS: $E2E_NAME $CASE"
