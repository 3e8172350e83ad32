#!/usr/bin/env bash
# The terminal resized below 80x25 and back in the middle of a capture.
#
# What must hold: while the terminal is too small the program says so and
# the capture goes on (the printer's stream keeps flowing into it); when the
# terminal is big enough again the whole screen is drawn again, every cell of
# it; the file the editor gets is exactly what the printer sent; the main
# menu afterwards is the one the program showed at the start.
. "$(dirname "$0")/lib.sh"
# Characters, not bytes, in the pane's rows.
export LC_ALL=C.UTF-8

# About 26 s of stream at 38400 baud (the pseudo-terminal has no speed of its
# own: the simulator paces itself).
start_sim --baud 38400 --size 100000 --record "$WORK/sent.bin"
start_pane
run_leitmemf
wait_screen "Leitura da Memoria Fiscal em arquivo." 10
screen >"$WORK/menu.0"

# Rows 1 to 24 of the pane all hold 80 characters: the PC's whole screen.
whole_screen() {
  local line bad=0
  while IFS= read -r line; do
    [ "${#line}" -eq 80 ] || bad=$((bad + 1))
  done < <(screen | head -24)
  [ "$bad" -eq 0 ] || fail "$bad of the 24 rows are not drawn in full"
}

step "a reading"
ask_reading 010195311295
wait_screen "ACK 00 00" 10
keys x
wait_screen "Recebendo Leitura da Memoria Fiscal" 5
wait_size "$WORK/sent.bin" 5000 10

for size in 60x20 80x24 79x25; do
  step "the terminal at $size during the capture"
  # All but the count, which goes on.
  screen | sed '13d' >"$WORK/before.$size"
  resize "${size%x*}" "${size#*x}"
  wait_screen "leitmemf needs a terminal of at least 80x25 (now $size)" 5
  refute_screen "Recebendo Leitura da Memoria Fiscal"
  from=$(file_size "$WORK/sent.bin")
  sleep 2.5
  to=$(file_size "$WORK/sent.bin")
  still_running
  # More than the pseudo-terminal can hold: the program goes on reading.
  [ $((to - from)) -gt 6000 ] || fail "the stream nearly stopped while the terminal was small: $((to - from)) bytes in 2.5 s"
  [ "$to" -lt 100006 ] || fail "the reading ended while the terminal was small: make it longer"
  echo "  $((to - from)) bytes came in 2.5 s"

  step "back to 80x25"
  resize 80 25
  wait_screen "Recebendo Leitura da Memoria Fiscal" 5
  refute_screen "needs a terminal"
  whole_screen
  screen | sed '13d' >"$WORK/after.$size"
  diff "$WORK/before.$size" "$WORK/after.$size" || fail "the screen is not drawn again as it was"
done

step "the file"
wait_file "$EDITS/copy.0" 30
reading_from_record "$WORK/sent.bin" 3 "$WORK/expected" >/dev/null
cmp "$WORK/expected" "$EDITS/copy.0" || fail "the file the editor got is not what was sent"
[ "$(file_size "$EDITS/copy.0")" -eq 100001 ] || fail "the file holds $(file_size "$EDITS/copy.0") bytes, not 100001"

step "the main menu, as at the start"
wait_screen "Leitura da Memoria Fiscal em arquivo." 10
sleep 0.3
screen >"$WORK/menu.1"
diff "$WORK/menu.0" "$WORK/menu.1" || fail "the main menu is not the same as at the start"
key Escape
code=$(wait_exit 10)
[ "$code" = "0" ] || fail "exit code $code"
finish
