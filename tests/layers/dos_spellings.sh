#!/usr/bin/env bash
# The DOS spellings are the program's alone: with the flags the system's
# files are built with, `main` is the name the PC's startup calls (dos_main)
# and `far` is spelled away; with another target's flags the two doors
# (conio.h, pc.h) leave both names as they are.
#
#   dos_spellings.sh <system compiler> <flag>... -- <other compiler> <flag>...
set -uo pipefail

system=()
while (($#)) && [[ $1 != -- ]]; do system+=("$1"); shift; done
shift
other=("$@")

work=$(mktemp -d "${TMPDIR:-/tmp}/leitmemf-spellings-XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0

# compile <name> <source text> <compiler> <flag>...: the compiler's status;
# its messages go to $work/<name>.log.
compile() {
  local name=$1 text=$2
  shift 2
  printf '%s\n' "$text" >"$work/$name.cpp"
  "$@" -fsyntax-only "$work/$name.cpp" >"$work/$name.log" 2>&1 </dev/null
}

# In the program, main is dos_main (the doors declare it) and a far pointer
# a plain one.
program=$'#include "conio.h"\n#include "pc.h"\nint main() { return 0; }\nint call() { return dos_main(); }\n'
program+=$'static_assert(sizeof(char far*) == sizeof(char*));\n'
if compile program "$program" "${system[@]}"; then
  echo "ok: the system's main is dos_main and far is spelled away"
else
  echo "FAIL: the system's files do not get the DOS spellings:"
  cat "$work/program.log"
  failed=1
fi

# Anywhere else, through the same doors, both names are the language's.
plain=$'#include "conio.h"\n#include "pc.h"\n#if defined(main) || defined(far)\n#error "renamed"\n#endif\n'
plain+=$'int far = 1;\nint main() { return far; }\n'
if compile plain "$plain" "${other[@]}"; then
  echo "ok: outside the system, conio.h and pc.h rename nothing"
else
  echo "FAIL: outside the system, the doors rename main or far:"
  cat "$work/plain.log"
  failed=1
fi
exit $failed
