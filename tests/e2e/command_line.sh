#!/usr/bin/env bash
# The program run without a terminal: what it says and its exit status.
# Without a terminal it refuses to start; --help, --version and
# --list-ports need none; an unknown option is a usage error (2). The
# listing opens no device (what it says is tested against a machine of the
# tests' own in serial_tests).
. "$(dirname "$0")/lib.sh"

step "no terminal"
out=$("$LEITMEMF" --printer --com2 none --com3 none --com4 none </dev/null 2>&1)
code=$?
[ "$code" -ne 0 ] || fail "exit status 0 without a terminal"
[ "$out" = "leitmemf: needs a terminal: standard input and output must be a terminal" ] ||
  fail "without a terminal it said: $out"

step "--help, --version, an unknown option"
out=$("$LEITMEMF" --help </dev/null) || fail "--help: exit status $?"
grep -qF -- --com1 <<<"$out" || fail "--help names no --com1"
out=$("$LEITMEMF" --version </dev/null) || fail "--version: exit status $?"
[[ "$out" == "leitmemf "* ]] || fail "--version said: $out"
"$LEITMEMF" --bogus </dev/null >/dev/null 2>&1
code=$?
[ "$code" = 2 ] || fail "--bogus: exit status $code, not 2"

step "--list-ports"
out=$("$LEITMEMF" --list-ports </dev/null 2>&1) || fail "--list-ports: exit status $?"
[ -n "$out" ] || fail "--list-ports said nothing"
while IFS= read -r line; do
  case "$line" in
    "no serial devices found" | *": usable" | *": not usable: "*) ;;
    *) fail "--list-ports said: $line" ;;
  esac
done <<<"$out"
echo "PASS: $E2E_NAME"
