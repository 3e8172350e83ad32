#!/usr/bin/env bash
# Builds leitmemf for release and runs every benchmark, each in full, then
# prints one table of all the figures: figure, value, goal, met or missed.
#   the emulated PC's speed            build-bench/bench/bench_emulated_reading
#   CPU while waiting                  bench/idle_cpu.sh
#   CPU while capturing at 9600 baud   bench/capture_cpu.sh
#   peak memory in a 16 MiB reading    bench/peak_memory.sh
#   capture throughput against socat   bench/capture_vs_socat.sh
#
# Usage: bench/run_all.sh [BUILD_DIR]   (default: build-bench beside bench/;
# it is configured for release, without the tests)
# Exits 0 when every benchmark ran, whether or not its goal was met.
set -u
set -o pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
BUILD=${1:-$ROOT/build-bench}
JOBS=${JOBS:-8}

echo "=== building (Release) in $BUILD"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DLEITMEMF_TESTS=OFF >"$BUILD.cmake.log" 2>&1 ||
  { cat "$BUILD.cmake.log"; echo "run_all: cmake failed"; exit 1; }
cmake --build "$BUILD" -j"$JOBS" --target leitmemf ecfsim bench_emulated_reading >"$BUILD.build.log" 2>&1 ||
  { tail -40 "$BUILD.build.log"; echo "run_all: the build failed"; exit 1; }
rm -f "$BUILD.cmake.log" "$BUILD.build.log"
BUILD=$(cd "$BUILD" && pwd)

SUMMARY=$(mktemp "${TMPDIR:-/tmp}/leitmemf-bench-summary.XXXXXX")
OUT=$(mktemp "${TMPDIR:-/tmp}/leitmemf-bench-out.XXXXXX")
trap 'rm -f "$SUMMARY" "$OUT"' EXIT
export BENCH_SUMMARY=$SUMMARY
failed=0

# run TITLE COMMAND...: runs one benchmark, its output shown and kept in $OUT.
run() {
  local title=$1 code
  shift
  echo
  echo "=== $title"
  "$@" 2>&1 | tee "$OUT"
  code=${PIPESTATUS[0]}
  if [ "$code" -ne 0 ]; then
    echo "run_all: $title failed (exit $code)"
    failed=$((failed + 1))
  fi
  return "$code"
}

if run "the emulated PC: a 1 MiB reading at 9600 baud" "$BUILD/bench/bench_emulated_reading"; then
  speed=$(sed -n 's/^speed: \([0-9.]*\) times real time.*/\1/p' "$OUT")
  verdict=$(awk -v s="$speed" 'BEGIN { print (s > 500) ? "met" : "MISSED" }')
  echo "emulated PC speed|${speed}x real time|> 500x|$verdict" >>"$SUMMARY"
else
  echo "emulated PC speed|-|> 500x|failed" >>"$SUMMARY"
fi

run "CPU while waiting" "$HERE/idle_cpu.sh" "$BUILD" ||
  echo "CPU idle (all states)|-|< 1%|failed" >>"$SUMMARY"
run "CPU while capturing at 9600 baud" "$HERE/capture_cpu.sh" "$BUILD" ||
  echo "CPU capturing at 9600 baud|-|< 2%|failed" >>"$SUMMARY"
run "peak memory in a 16 MiB reading" "$HERE/peak_memory.sh" "$BUILD" ||
  echo "peak memory, 16 MiB reading|-|< 16 MiB|failed" >>"$SUMMARY"

# Its figure comes through BENCH_SUMMARY when it ran; when it did not, the
# value is what its last line says went wrong (bytes lost, say).
if ! run "capture throughput against socat" "$HERE/capture_vs_socat.sh" "$BUILD"; then
  r=$(sed -n 's/^throughput ratio leitmemf\/socat: \(.*\)$/\1/p' "$OUT")
  echo "capture throughput / socat's|${r:--}|>= 0.25 (aim 0.5)|failed" >>"$SUMMARY"
fi

echo
echo "=== summary"
printf '%-46s %-16s %-18s %s\n' figure value goal verdict
while IFS='|' read -r figure value goal verdict; do
  printf '%-46s %-16s %-18s %s\n' "$figure" "$value" "$goal" "$verdict"
done <"$SUMMARY"
missed=$(grep -c '|MISSED$' "$SUMMARY")
echo "$(wc -l <"$SUMMARY") figures, $missed missed, $failed benchmarks failed"
[ "$failed" -eq 0 ]
