#!/usr/bin/env bash
# leitmemf.exe on a real COM line: ecfsim on a Linux pseudo-terminal, mapped
# as COM1 in the sandbox's wine prefix (a pseudo-terminal has no modem lines
# there). The printer is found at start-up, a reading by dates gives exactly
# what the printer sent, and on ESC the port gets its settings back. A port
# that vanishes (the printer's end closed) makes a dead line that costs no
# CPU; that run names the port COM12, which opens only in the \\.\ form.
# --list-ports shows both names. (The two stop bits the port had are not the printer's: the
# pseudo-terminal carries bytes whatever they are.)
. "$(dirname "$0")/lib.sh"
[[ -x $ECFSIM ]] || { echo "SKIP: no ecfsim (ECFSIM)"; exit 77; }

start_sim --days 60 --record "$WORK/sent.bin"
# COM12 too: a name above COM9 opens only as \\.\COM12. It is a link to the
# pseudo-terminal, taken away before the printer goes: a dead line is
# looked for again under its name, and the number of a pseudo-terminal
# closed goes to the next one made on this machine, which may be another
# test's.
ln -s "$PTY" "$WORK/com12"
"$SANDBOX" --map "1=$PTY" "12=$WORK/com12" || fail "COM1 and COM12 could not be mapped to $PTY"
# Settings the program changes (9600 baud 8N1 from its BIOS call), set
# otherwise before it starts. Of these a pseudo-terminal keeps the speed and
# the stop bits; wine's SetCommState resets flags a DCB has no field for, so
# only what a DCB holds can come back.
stty -F "$PTY" 4800 cstopb || fail "cannot set the pseudo-terminal"

step "the ports Windows lists"
ports=$("$SANDBOX" "$LEITMEMF_EXE" --list-ports | tr -d '\r')
grep -q '^COM1 ' <<<"$ports" && grep -q '^COM12 ' <<<"$ports" || fail "--list-ports gave: $ports"
start_pane
run_exe --com1 COM1 --com2 none --com3 none --com4 none

step "detection at start-up"
wait_screen "Leitura da Memoria Fiscal em arquivo." 60
sleep 1
refute_screen "Nao foi possivel detetar"
[ "$(file_size "$WORK/sent.bin")" -eq 3 ] || fail "the detection was answered $(file_size "$WORK/sent.bin") bytes, not 3"

step "a reading by dates"
read_by_dates

step "leaving with ESC"
wait_screen "Leitura da Memoria Fiscal em arquivo." 10
key Escape
[ "$(wait_exit 15)" = 0 ] || fail "leitmemf.exe did not end with 0"
settings=$(stty -F "$PTY" -a)
grep -q "^speed 4800 baud" <<<"$settings" && grep -qw -- "cstopb" <<<"$settings" ||
  fail "the port's settings were not given back: $(head -4 <<<"$settings")"
step "the port vanishes under the program, on COM12 this time"
run_line clear
run_exe --com1 COM12 --com2 none --com3 none --com4 none
wait_screen "Leitura da Memoria Fiscal em arquivo." 60
sleep 1
refute_screen "Nao foi possivel detetar"
pid=$(exe_pid) || fail "no leitmemf.exe process"
rm "$WORK/com12"
kill -TERM "$SIM_PID"
wait "$SIM_PID" 2>/dev/null
SIM_PID=
sleep 1
# A dead line is left alone but for a look every half second: no spinning
# on a read that fails at once.
t0=$(cpu_ticks "$pid")
sleep 5
t1=$(cpu_ticks "$pid")
[ $(( (t1 - t0) * 100 / $(getconf CLK_TCK) )) -lt 50 ] ||
  fail "leitmemf.exe used $(( (t1 - t0) * 100 / $(getconf CLK_TCK) ))0 ms of CPU in 5 s on a dead line"
key Escape
[ "$(wait_exit 15)" = 0 ] || fail "leitmemf.exe did not end with 0 after its port vanished"
echo "PASS: $E2E_NAME"
