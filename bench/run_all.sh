#!/usr/bin/env bash
# Builds leitmemf for release and runs every benchmark in full, RUNS times
# over (3 by default: a shared machine moves figures from run to run), then
# prints one table of all the figures: each as the range it took over the
# runs, beside its goal, and in how many runs it met or missed it.
#   the emulated PC's speed            build-bench/bench/bench_emulated_reading
#   CPU while waiting                  bench/idle_cpu.sh
#   CPU while capturing at 9600 baud   bench/capture_cpu.sh
#   peak memory in a 16 MiB reading    bench/peak_memory.sh
#   capture throughput against socat   bench/capture_vs_socat.sh
#   wine's CPU while leitmemf.exe captures at 9600 baud
#                                      bench/wine_capture_cpu.sh, where a
#                                      Windows build is found (WIN_BUILD,
#                                      default build-win beside bench/)
#
# Usage: bench/run_all.sh [BUILD_DIR]   (default: build-bench beside bench/;
# it is configured for release, without the tests; RUNS=n)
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
cmake --build "$BUILD" -j"$JOBS" --target leitmemf ecfsim bench_emulated_reading bench_sleep_loop >"$BUILD.build.log" 2>&1 ||
  { tail -40 "$BUILD.build.log"; echo "run_all: the build failed"; exit 1; }
rm -f "$BUILD.cmake.log" "$BUILD.build.log"
BUILD=$(cd "$BUILD" && pwd)

WIN_BUILD=${WIN_BUILD:-$ROOT/build-win}
if [ -f "$WIN_BUILD/leitmemf.exe" ]; then
  WIN_BUILD=$(cd "$WIN_BUILD" && pwd)
else
  echo "=== no $WIN_BUILD/leitmemf.exe: the benchmark under wine is left out"
  WIN_BUILD=
fi

RUNS=${RUNS:-3}
SUMMARY=$(mktemp "${TMPDIR:-/tmp}/leitmemf-bench-summary.XXXXXX")
OUT=$(mktemp "${TMPDIR:-/tmp}/leitmemf-bench-out.XXXXXX")
trap 'rm -f "$SUMMARY" "$OUT"' EXIT
failed=0

# run TITLE COMMAND...: runs one benchmark, its output shown and kept in $OUT.
run() {
  local title=$1 code
  shift
  echo
  echo "=== $title (run $round of $RUNS)"
  "$@" 2>&1 | tee "$OUT"
  code=${PIPESTATUS[0]}
  if [ "$code" -ne 0 ]; then
    echo "run_all: $title failed (exit $code)"
    failed=$((failed + 1))
  fi
  return "$code"
}

# Each benchmark appends its figures, one "figure|value|goal|verdict" line
# each, to the run's own summary file; a benchmark that failed leaves a line
# that says so.
for round in $(seq 1 "$RUNS"); do
  export BENCH_SUMMARY=$SUMMARY.$round
  : >"$BENCH_SUMMARY"
  if run "the emulated PC: a 1 MiB reading at 9600 baud" "$BUILD/bench/bench_emulated_reading"; then
    speed=$(sed -n 's/^speed: \([0-9.]*\) times real time.*/\1/p' "$OUT")
    verdict=$(awk -v s="$speed" 'BEGIN { print (s > 500) ? "met" : "MISSED" }')
    echo "emulated PC speed|${speed} times real time|> 500 times|$verdict" >>"$BENCH_SUMMARY"
  else
    echo "emulated PC speed|-|> 500 times|failed" >>"$BENCH_SUMMARY"
  fi

  run "CPU while waiting" "$HERE/idle_cpu.sh" "$BUILD" ||
    echo "CPU idle (all states)|-|< 1%|failed" >>"$BENCH_SUMMARY"
  run "CPU while capturing at 9600 baud" "$HERE/capture_cpu.sh" "$BUILD" ||
    { echo "CPU capturing at 9600 baud|-|< 2%|failed"
      echo "  leitmemf against cat, same run|-|<= 0.35 times|failed"; } >>"$BENCH_SUMMARY"
  run "peak memory in a 16 MiB reading" "$HERE/peak_memory.sh" "$BUILD" ||
    echo "peak memory, 16 MiB reading|-|< 16 MiB|failed" >>"$BENCH_SUMMARY"

  # Its figure comes through BENCH_SUMMARY when it ran; when it did not, the
  # value is what its last line says went wrong (bytes lost, say).
  if ! run "capture throughput against socat" "$HERE/capture_vs_socat.sh" "$BUILD"; then
    r=$(sed -n 's/^throughput ratio leitmemf\/socat: \(.*\)$/\1/p' "$OUT")
    echo "capture throughput / socat's|${r:--}|>= 0.25 (aim 0.5)|failed" >>"$BENCH_SUMMARY"
  fi
  if ! run "--read's capture throughput against the interactive program's" "$HERE/read_vs_interactive.sh" "$BUILD"; then
    r=$(sed -n 's/^throughput ratio --read\/interactive: \(.*\)$/\1/p' "$OUT")
    { echo "--read throughput / the interactive's|${r:--}|>= 1.00|failed"
      echo "--read CPU time / the interactive's capture's|-|<= 1.00|failed"; } >>"$BENCH_SUMMARY"
  fi
  if [ -n "$WIN_BUILD" ]; then
    run "wine's CPU while leitmemf.exe captures at 9600 baud" "$HERE/wine_capture_cpu.sh" "$WIN_BUILD" "$BUILD" ||
      echo "CPU capturing at 9600 baud under wine, all of wine|-|< 3%|failed" >>"$BENCH_SUMMARY"
  fi
  sed "s/^/$round|/" "$BENCH_SUMMARY" >>"$SUMMARY"
  rm -f "$BENCH_SUMMARY"
done

# One row a figure, in the order they came: the lowest and highest value of
# the runs (the number that leads each value; what follows it is its unit),
# the goal, and the verdict over the runs. A figure missed in any run says
# so, with how many.
echo
echo "=== summary: $RUNS runs"
awk -F'|' -v runs="$RUNS" '
  function num(v) { return v ~ /^[0-9.]+/ ? v + 0 : "" }
  {
    f = $2
    if (!(f in seen)) { seen[f] = 1; order[++n] = f; goal[f] = $4 }
    v = $3; x = num(v)
    if (x != "") {
      unit[f] = v; sub(/^[0-9.]+ ?/, "", unit[f])
      sep[f] = (v ~ /^[0-9.]+ /) ? " " : ""
      if (!(f in lo) || x < lo[f]) { lo[f] = x; los[f] = v }
      if (!(f in hi) || x > hi[f]) { hi[f] = x; his[f] = v }
    }
    if ($5 == "MISSED") missed[f]++
    else if ($5 == "failed") failedn[f]++
    else if ($5 ~ /^met/) met[f]++
    count[f]++
  }
  END {
    printf "%-46s %-28s %-18s %s\n", "figure", "over the runs", "goal", "verdict"
    for (i = 1; i <= n; i++) {
      f = order[i]
      if (!(f in lo)) range = "-"
      else {
        a = los[f]; b = his[f]
        sub(/ ?[^0-9.].*$/, "", a); sub(/ ?[^0-9.].*$/, "", b)
        range = (a == b) ? a : a "-" b
        if (unit[f] != "") range = range sep[f] unit[f]
      }
      if (goal[f] == "-") verdict = "(reference)"
      else if (missed[f] > 0) verdict = "MISSED in " missed[f] " of " count[f] " runs"
      else if (met[f] == count[f]) verdict = "met in all " count[f] " runs"
      else verdict = "met in " met[f] + 0 " of " count[f] " runs"
      if (failedn[f] > 0) verdict = verdict ", failed in " failedn[f]
      printf "%-46s %-28s %-18s %s\n", f, range, goal[f], verdict
    }
  }' "$SUMMARY"
missed=$(awk -F'|' '$5 == "MISSED" { m[$2] = 1 } END { print length(m) }' "$SUMMARY")
echo "$(cut -d'|' -f2 "$SUMMARY" | sort -u | wc -l) figures, $missed missed in some run," \
  "$failed benchmark runs failed"
[ "$failed" -eq 0 ]
