#!/usr/bin/env bash
# The program's last line, and the window that would close with it. Under
# wine in a tmux pane the console is made for leitmemf.exe alone, as
# Windows makes one for a program started from Explorer: a line said on the
# way out (a reading cut short, a port that is not there) is followed by a
# prompt, and the program ends only at a key, with its own exit status. Left
# with ESC it says nothing and ends at once; started through cmd, whose
# console stays, it ends at once after its line.
. "$(dirname "$0")/lib.sh"
[[ -x $ECFSIM ]] || { echo "SKIP: no ecfsim (ECFSIM)"; exit 77; }

prompt="leitmemf: press a key to close this window"

# still_waiting SECONDS: the prompt is there and the program has not ended.
still_waiting() {
  wait_screen "$prompt" 30
  sleep "$1"
  screen | grep -q '^EXIT=' && fail "the program ended without a key"
  [ "$(screen | grep -v '^$' | tail -1)" = "$prompt" ] || fail "the prompt is not the last line"
}

start_sim --fast --size 5000 --truncate --record "$WORK/sent.bin"
"$SANDBOX" --map "1=$PTY" || fail "COM1 could not be mapped to $PTY"
start_pane

step "left with ESC: nothing said, nothing to wait for"
run_exe --com1 COM1 --com2 none --com3 none --com4 none
wait_detected
key Escape
[ "$(wait_exit 15)" = 0 ] || fail "leitmemf.exe did not end with 0"
refute_screen "$prompt"

step "a reading cut short: the line, the prompt, and the status at a key"
run_line clear
run_exe --com1 COM1 --com2 none --com3 none --com4 none
wait_detected
ask_reading 010195311296
wait_screen "ACK 00 00" 10
keys x
wait_screen "Recebendo Leitura da Memoria Fiscal" 5
wait_screen "Aguardando recepcao!" 10
keys x
wait_screen "TIMEOUT DE RECEPCAO - Retentar (S/N)?" 10
keys n
line="leitmemf: leitmemf.txt is incomplete: it holds 5000 bytes"
wait_screen "$line" 15
still_waiting 3
screen | grep -A1 -F "$line" | tail -1 | grep -qxF "$prompt" || fail "the prompt does not follow the line"
cmp <(tail -c 5000 "$WORK/sent.bin") "$WORK/run/leitmemf.txt" || fail "leitmemf.txt is not the 5000 bytes that came"
keys z
[ "$(wait_exit 15)" = 3 ] || fail "the key did not end the program with 3"

step "a folder anyone may change, as an administrator: the window, then the line after the last screen"
mkdir "$WORK/run/open"
chmod 777 "$WORK/run/open"
run_line "clear; cd open"
run_exe --com1 COM1 --com2 none --com3 none --com4 none
wait_detected
ask_reading 010195311296
wait_screen "ACK 00 00" 10
keys x
wait_screen "Erro: nao foi possivel criar o arquivo" 10
keys x
wait_screen "Leitura da Memoria Fiscal em arquivo." 10
key Escape
wait_screen "$prompt" 30
# The pane's rows joined, as the long line wraps.
screen | tr -d '\n' | grep -qF "open can be changed by Everyone" || fail "no line names the folder"
screen | tr -d '\n' | grep -qF "and SYSTEM can change$prompt" || fail "the folder's line is not just above the prompt"
keys z
[ "$(wait_exit 15)" = 1 ] || fail "the key did not end the program with 1 (the reading was not saved)"
[ -e "$WORK/run/open/leitmemf.txt" ] && fail "the reading was written through a folder anyone may change"
run_line "cd .."

step "a port that is not there: the line, the prompt, and the status at a key"
run_line clear
run_exe --com1 COM9 --com2 none
still_waiting 3
[ "$(screen | grep -c '^leitmemf: COM1: COM9: not a serial port$')" = 1 ] || fail "not one line for COM9"
key Enter
[ "$(wait_exit 15)" = 1 ] || fail "the key did not end the program with 1"

step "the same through cmd, whose console stays: no prompt"
run_line clear
LEITMEMF=$SANDBOX run_leitmemf_with cmd.exe /c "$(winepath -w "$LEITMEMF_EXE")" --com1 COM9 --com2 none
[ "$(wait_exit 30)" = 1 ] || fail "through cmd, a missing port did not stop the program with 1"
screen | grep -qx "leitmemf: COM1: COM9: not a serial port" || fail "not the line for COM9"
refute_screen "$prompt"
echo "PASS: $E2E_NAME"
