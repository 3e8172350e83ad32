#!/usr/bin/env bash
# disk_full.sh full|small|limit: the disk fills during the capture.
#   full:  every write to a file fails (the program runs with a file-size
#          limit of 0, its signal ignored: a write fails as on a full disk);
#          two readings, both fail.
#   small: the working directory is a tmpfs of 8 KiB (in a mount namespace of
#          the test's own, so nothing is left mounted); a long reading does
#          not fit, then a short one does (creating the file empties it).
#   limit: as small, but the program runs with a file-size limit of 8 KiB
#          (RLIMIT_FSIZE, "ulimit -f"): reaching it is a failed write, not
#          the end of the program by SIGXFSZ.
#
# What must hold: the operator is told that the file is incomplete and the
# editor is not started for it; the whole stream is still taken off the line,
# so the next reading gets a clean reply of its own ("ACK 00 00", "Comando
# Executado") and, where it fits, a file that is exactly what was sent.
MODE=${1:-}
. "$(dirname "$0")/namespace.sh"
# A tmpfs of our own needs a mount namespace of our own.
[ "$MODE" = small ] && in_own_mount_namespace "$0" "$@"
. "$(dirname "$0")/lib.sh"

incomplete() {
  wait_screen "Erro de gravacao: o arquivo leitmemf.txt" 30
  wait_screen "esta incompleto." 2
  wait_screen "Verifique o espaco livre no disco." 2
  [ -e "$EDITS/args.0" ] && fail "the editor ran on an incomplete file"
  keys k
  wait_screen "Leitura da Memoria Fiscal em arquivo." 10
}

case "$MODE" in
  full)
    start_sim --fast --days 400 --record "$WORK/sent.bin"
    cat >"$WORK/no-room" <<'END'
#!/bin/sh
trap '' XFSZ
ulimit -f 0
exec "$@"
END
    chmod +x "$WORK/no-room"
    start_pane
    run_leitmemf_on "$PTY" "$WORK/no-room"
    wait_screen "Leitura da Memoria Fiscal em arquivo." 10

    step "a reading onto a full disk"
    ask_reading 010195311296
    wait_screen "ACK 00 00" 10
    keys x
    incomplete

    step "the next reading gets its own clean reply"
    ask_reading 010395310395
    wait_screen "ACK 00 00" 10
    wait_screen "Comando Executado" 5
    keys x
    incomplete
    # Both answers were taken whole: the simulator sent nothing more.
    end=$(reading_from_record "$WORK/sent.bin" 3 "$WORK/first")
    end=$(reading_from_record "$WORK/sent.bin" "$end" "$WORK/second")
    [ "$end" -eq "$(file_size "$WORK/sent.bin")" ] || fail "the simulator sent more than the two readings"
    ;;
  small | limit)
    if [ "$MODE" = small ]; then
      mount -t tmpfs -o size=8k tmpfs "$WORK/run" 2>/dev/null || {
        echo "cannot mount a tmpfs here: skipped"
        exit 77
      }
      # Lazily: the pane's shell still stands in it until the cleanup ends it.
      FAULTS_ON_EXIT+=("umount -l '$WORK/run' 2>/dev/null")
    fi
    start_sim --fast --days 400 --record "$WORK/sent.bin"
    start_pane
    if [ "$MODE" = limit ]; then
      run_leitmemf_on "$PTY" prlimit --fsize=8192
    else
      run_leitmemf
    fi
    wait_screen "Leitura da Memoria Fiscal em arquivo." 10

    step "a reading of 400 days into 8 KiB"
    ask_reading 010195311296
    wait_screen "ACK 00 00" 10
    keys x
    incomplete
    end=$(reading_from_record "$WORK/sent.bin" 3 "$WORK/first")
    [ "$(file_size "$WORK/first")" -gt 8192 ] || fail "the first reading fits: make it longer"
    # What is there is the reading's start.
    size=$(file_size "$WORK/run/leitmemf.txt")
    head -c "$size" "$WORK/first" | cmp - "$WORK/run/leitmemf.txt" || fail "the incomplete file is not the reading's start"
    echo "  $size of $(file_size "$WORK/first") bytes written"

    step "a reading of one month fits"
    ask_reading 010395310395
    wait_screen "ACK 00 00" 10
    wait_screen "Comando Executado" 5
    keys x
    wait_file "$EDITS/copy.0" 30
    reading_from_record "$WORK/sent.bin" "$end" "$WORK/second" >/dev/null
    cmp "$WORK/second" "$EDITS/copy.0" || fail "the second reading is not what was sent"
    wait_screen "Leitura da Memoria Fiscal em arquivo." 10
    ;;
  *) fail "disk_full.sh full|small|limit" ;;
esac

key Escape
code=$(wait_exit 10)
# Where the last reading did not fit either, its failed write is the end's
# status (1) and line.
expected=0
[ "$MODE" = full ] && expected=1
[ "$code" = "$expected" ] || fail "exit code $code, not $expected"
if [ "$MODE" = full ]; then
  wait_screen "leitmemf: leitmemf.txt is incomplete: a write failed: it holds 0 bytes" 2
fi
finish "$MODE"
