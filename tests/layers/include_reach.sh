#!/usr/bin/env bash
# A target's files reach the headers its arrow names and no other header of
# the tree: with exactly the compiler, include directories and flags the
# target's files are built with, a file that includes a header the target
# may use compiles (the control: the flags are right, so a refusal below is
# about the header), and the same file including a header of another layer
# fails, as a header that cannot be found.
#
#   include_reach.sh <target> ok <header>... no <header>... -- <compiler> <flag>...
set -uo pipefail

target=$1
shift
right=()
wrong=()
list=
while (($#)) && [[ $1 != -- ]]; do
  case $1 in
    ok | no) list=$1 ;;
    *) if [[ $list == ok ]]; then right+=("$1"); elif [[ $list == no ]]; then wrong+=("$1"); else
         echo "include_reach.sh: $1 before ok or no" >&2; exit 2
       fi ;;
  esac
  shift
done
shift
compiler=("$@")
if ((${#right[@]} == 0 || ${#wrong[@]} == 0 || ${#compiler[@]} == 0)); then
  echo "usage: include_reach.sh <target> ok <header>... no <header>... -- <compiler> <flag>..." >&2
  exit 2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/leitmemf-include-XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0

# compile <header>: the compiler's status on a file that includes it alone;
# its messages go to $work/probe.log.
compile() {
  printf '#include "%s"\n' "$1" >"$work/probe.cpp"
  "${compiler[@]}" -fsyntax-only "$work/probe.cpp" >"$work/probe.log" 2>&1 </dev/null
}

for header in "${right[@]}"; do
  if compile "$header"; then
    echo "ok: $target includes $header"
  else
    echo "FAIL: $header does not compile with the flags of $target:"
    cat "$work/probe.log"
    failed=1
  fi
done
for header in "${wrong[@]}"; do
  if compile "$header"; then
    echo "FAIL: $target can include $header"
    failed=1
  elif ! grep -Eq "$header.*(No such file or directory|file not found)" "$work/probe.log"; then
    echo "FAIL: $header was refused to $target, but not as a header that cannot be found:"
    cat "$work/probe.log"
    failed=1
  else
    echo "ok: $header is out of the reach of $target"
  fi
done
exit $failed
