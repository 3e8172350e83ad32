#!/usr/bin/env bash
# The system reaches the PC only through its two headers: with exactly the
# compiler, include directories and flags the system's files are built with,
# conio.h and pc.h compile, and a header of the PC model is not found.
#
#   system_reach.sh <compiler> <flag>...
set -uo pipefail

compiler=("$@")
work=$(mktemp -d "${TMPDIR:-/tmp}/leitmemf-reach-XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0

# compile <name> <source text>: the compiler's status; its messages go to
# $work/<name>.log.
compile() {
  printf '%s\n' "$2" >"$work/$1.cpp"
  "${compiler[@]}" -fsyntax-only "$work/$1.cpp" >"$work/$1.log" 2>&1 </dev/null
}

# The control: the two doors open, so a refusal below is about the header.
if compile doors $'#include "conio.h"\n#include "pc.h"\nint dos_main() { clrscr(); return 0; }'; then
  echo "ok: conio.h and pc.h compile with the system's flags"
else
  echo "FAIL: conio.h and pc.h do not compile with the system's flags:"
  cat "$work/doors.log"
  failed=1
fi

for header in machine/uart.h platform/machine/uart.h; do
  name=probe_${header//\//_}
  if compile "$name" "#include \"$header\""; then
    echo "FAIL: the system's files can include $header"
    failed=1
  elif ! grep -Eq "$header.*(No such file or directory|file not found)" "$work/$name.log"; then
    echo "FAIL: $header was refused, but not as a header that cannot be found:"
    cat "$work/$name.log"
    failed=1
  else
    echo "ok: $header is out of the system's reach"
  fi
done
exit $failed
