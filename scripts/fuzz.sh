#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a short, bounded
# time on a copy of its seed corpus. One summary line per target; the exit
# status is non-zero when any target crashed, hung or found a property
# broken (the input that did it is kept under <build>/fuzz-artifacts/).
#
#   scripts/fuzz.sh [target...]        default: every target
#
# Environment:
#   FUZZ_TIME=20         seconds per target
#   FUZZ_RUNS_FORK=2000  most inputs for the targets that run the whole
#                        program (one process per input)
#   FUZZ_BUILD=<dir>     build directory (default: build-fuzz in the tree)
#   FUZZ_KEEP=1          keep the working corpora and logs
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD:-$root/build-fuzz}
seconds=${FUZZ_TIME:-20}
fork_runs=${FUZZ_RUNS_FORK:-2000}
all_targets=(fuzz_reading fuzz_keys fuzz_dialogue)
if [ $# -gt 0 ]; then targets=("$@"); else targets=("${all_targets[@]}"); fi
for target in "${targets[@]}"; do
  case " ${all_targets[*]} " in
    *" $target "*) ;;
    *) printf 'fuzz.sh: no such target: %s (there are: %s)\n' "$target" "${all_targets[*]}" >&2; exit 2 ;;
  esac
done

say() { printf 'fuzz.sh: %s\n' "$*" >&2; }

# --- the toolchain ----------------------------------------------------------------
# clang with its libFuzzer runtime: a trivial fuzz target must link.
toolchain_works() {
  command -v clang++ >/dev/null 2>&1 || return 1
  local probe
  probe=$(mktemp -d)
  printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' \
    >"$probe/probe.cpp"
  local ok=0
  clang++ -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" >/dev/null 2>&1 || ok=1
  rm -rf "$probe"
  return $ok
}

if ! toolchain_works; then
  say "clang or its libFuzzer runtime is missing: installing clang and libclang-rt-14-dev"
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then sudo="sudo -n"; else
      say "not root and no sudo: install clang and libclang-rt-14-dev by hand"
      exit 2
    fi
  fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get install -y --no-install-recommends clang libclang-rt-14-dev </dev/null ||
    { $sudo apt-get update </dev/null && $sudo apt-get install -y --no-install-recommends clang libclang-rt-14-dev </dev/null; }
  toolchain_works || { say "clang still cannot build a fuzz target"; exit 2; }
fi

# --- the build ----------------------------------------------------------------------
if [ -f "$build/CMakeCache.txt" ] && ! grep -q '^CMAKE_CXX_COMPILER:.*clang++' "$build/CMakeCache.txt"; then
  say "$build was configured with another compiler; remove it or set FUZZ_BUILD"
  exit 2
fi
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DLEITMEMF_FUZZ=ON -DLEITMEMF_TESTS=OFF >"$build.configure.log" 2>&1 ||
  { cat "$build.configure.log" >&2; say "configure failed"; exit 2; }
rm -f "$build.configure.log"
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}" >/dev/null ||
  { cmake --build "$build" --target "${targets[@]}" 2>&1 | tail -40 >&2; say "build failed"; exit 2; }

# --- the runs -------------------------------------------------------------------------
work=$(mktemp -d "${TMPDIR:-/tmp}/leitmemf-fuzz-XXXXXX")
if [ "${FUZZ_KEEP:-0}" = 1 ]; then say "working files in $work"; else trap 'rm -rf "$work"' EXIT; fi

# A libFuzzer statistic from a log: stat::<name>: <value>.
fuzz_stat() { sed -n "s/^stat::$1: *//p" "$2" | tail -1; }

failed=0
for target in "${targets[@]}"; do
  seeds=$root/fuzz/corpus/$target
  exe=$build/fuzz/$target
  dir=$work/$target
  mkdir -p "$dir/corpus" "$dir/artifacts" "$dir/tmp"
  cp "$seeds"/* "$dir/corpus/"

  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
           -artifact_prefix="$dir/artifacts/")
  asan=${ASAN_OPTIONS:-}
  if [ "$target" != fuzz_keys ]; then
    # One forked process per input: a small quarantine keeps the fuzzer's
    # process, and so each fork, small.
    options+=(-runs="$fork_runs")
    asan="quarantine_size_mb=4${asan:+:$asan}"
  fi

  status=0
  ASAN_OPTIONS=$asan UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} TMPDIR=$dir/tmp \
    "$exe" "${options[@]}" "$dir/corpus" </dev/null >"$dir/log" 2>&1 || status=$?

  runs=$(fuzz_stat number_of_executed_units "$dir/log")
  speed=$(fuzz_stat average_exec_per_sec "$dir/log")
  added=$(fuzz_stat new_units_added "$dir/log")
  cov=$(sed -n 's/.*\(DONE\|INITED\) *cov: *\([0-9]*\).*/\2/p' "$dir/log" | tail -1)
  artifacts=$(find "$dir/artifacts" -type f | sort)
  if [ "$status" -eq 0 ] && [ -z "$artifacts" ]; then
    result=ok
  else
    result="FAILED (exit $status)"
    failed=1
    keep=$build/fuzz-artifacts/$target
    mkdir -p "$keep"
    [ -n "$artifacts" ] && cp $artifacts "$keep/"
    cp "$dir/log" "$keep/log"
    {
      echo "---- $target: the end of its log ----"
      grep -v -E '^#[0-9]+[[:space:]]+(NEW|REDUCE|pulse)' "$dir/log" | tail -60
      echo "---- kept in $keep; replay one with: $exe <file>"
    } >&2
  fi
  printf '%-14s %8s runs %7s exec/s  cov %-5s %5s new inputs  %s\n' \
    "$target" "${runs:-?}" "${speed:-?}" "${cov:-?}" "${added:-?}" "$result"
done
exit $failed
