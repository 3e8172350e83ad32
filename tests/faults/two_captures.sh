#!/usr/bin/env bash
# Two programs reading in one directory: A from a printer on a
# pseudo-terminal, a long reading; B, in another window, from the built-in
# printer, its reading asked for while A still captures.
#
# What must hold: B gets the "cannot create" window, saying that another
# leitmemf is writing the file, and no editor; its key brings its menu back
# and ESC ends it with 0; A's leitmemf.txt is A's reading alone, whole, and
# A's editor gets it.
. "$(dirname "$0")/lib.sh"

start_sim --size 25000 --record "$WORK/sent.bin"
start_pane
run_leitmemf
wait_screen "Leitura da Memoria Fiscal em arquivo." 10

step "A captures"
ask_reading 010195311295
wait_screen "Comando Executado" 10
keys x
wait_screen "Recebendo Leitura da Memoria Fiscal" 5
wait_size "$WORK/run/leitmemf.txt" 1 20

# B in a window of its own, in the same directory.
tmux -L "$SOCKET" new-window -d -n second \
  "cd '$WORK/run' && env PATH='$WORK/bin:/usr/local/bin:/usr/bin:/bin' TERM='$PANE_TERM' LANG=C.UTF-8 '$LEITMEMF' --printer --no-default-ports; echo EXIT=\$?; sleep 60"
in_b() { tmux -L "$SOCKET" capture-pane -p -t second; }
b_shows() {
  local text=$1 _
  for _ in $(seq 100); do
    in_b | grep -qF -- "$text" && return 0
    sleep 0.1
  done
  echo "--- B ---"; in_b
  fail "B did not show \"$text\""
}
b_keys() { tmux -L "$SOCKET" send-keys -t second -l -- "$1"; }

step "B asks for a reading while A captures"
b_shows "Leitura da Memoria Fiscal em arquivo."
b_keys 1
b_shows "Emissao por Data ou Contador de Reducoes? (D/C)"
b_keys D
b_shows "Data Inicial:"
b_keys 010195311295
b_shows "Comando Executado"
b_keys x
b_shows "Erro: nao foi possivel criar o arquivo"
b_shows "leitmemf.txt: em uso por outro leitmemf"
screen | grep -qF "Recebendo Leitura da Memoria Fiscal" || fail "A is not capturing any more"
b_keys k
b_shows "Leitura da Memoria Fiscal em arquivo."
tmux -L "$SOCKET" send-keys -t second Escape
# B's reading was not saved: 1.
b_shows "EXIT=1"
[ -e "$EDITS/args.0" ] && fail "an editor ran before A's reading was whole"

step "A's reading whole"
wait_file "$EDITS/copy.0" 90
reading_from_record "$WORK/sent.bin" 3 "$WORK/expected" >/dev/null
cmp "$WORK/expected" "$WORK/run/leitmemf.txt" || fail "leitmemf.txt is not A's reading"
cmp "$WORK/expected" "$EDITS/copy.0" || fail "A's editor did not get A's reading"
[ -e "$EDITS/args.1" ] && fail "a second editor ran"
wait_screen "Leitura da Memoria Fiscal em arquivo." 10
key Escape
code=$(wait_exit 10)
[ "$code" = "0" ] || fail "A's exit status $code"
finish
