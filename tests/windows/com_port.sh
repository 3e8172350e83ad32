#!/usr/bin/env bash
# The COM port unit tests that need a port: the Windows unit tests' ComLine
# cases on COM1, mapped to ecfsim's pseudo-terminal (LEITMEMF_TEST_COM).
. "$(dirname "$0")/lib.sh"
[[ -x $ECFSIM ]] || { echo "SKIP: no ecfsim (ECFSIM)"; exit 77; }
: "${EDGE_TESTS:?EDGE_TESTS must name windows_edge_tests.exe}"

start_sim
"$SANDBOX" --map "1=$PTY" || fail "COM1 could not be mapped to $PTY"
LEITMEMF_TEST_COM=COM1 "$SANDBOX" "$EDGE_TESTS" --gtest_filter='ComLine.*' 2>&1 | tr -d '\r' | tee "$WORK/out"
grep -q '^\[  PASSED  \] ' "$WORK/out" || fail "the tests on COM1 did not pass"
grep -q '^\[  FAILED  \] ' "$WORK/out" && fail "a test on COM1 failed"
grep -q '\[  SKIPPED \]' "$WORK/out" && fail "a test on COM1 was skipped"
echo "PASS: $E2E_NAME"
