#!/usr/bin/env bash
# No file of the layers names a header by a path from its own folder into
# another ("serial/serial_port.h" from platform/linux/, "../machine/uart.h"):
# the compiler looks next to the including file before it looks in the
# include directories, so such a path would pass by the layers. A header
# of the file's own folder, by its bare name, is its own target's; every
# other is named from the tree's root and found through the include trees.
#
#   no_path_around.sh <tree> <folder>...
set -uo pipefail

tree=$1
shift

# check <root> <folder>...: one line for each include that goes around.
check() {
  local root=$1 file line header
  shift
  while IFS= read -r -d '' file; do
    while IFS= read -r line; do
      header=${line#*\"}
      header=${header%%\"*}
      if [[ $header == ../* || $header == */../* || -e ${file%/*}/$header ]]; then
        echo "${file#"$root"/}: #include \"$header\""
      fi
    done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]*/' "$file")
  done < <(cd "$root" && find "$@" \( -name '*.h' -o -name '*.cpp' \) -print0 | sed -z "s|^|$root/|")
}

failed=0
# The control: a tree that goes around both ways is caught, so silence
# below means there is nothing to catch.
work=$(mktemp -d "${TMPDIR:-/tmp}/leitmemf-around-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/edge/part" "$work/model"
: >"$work/edge/part/inside.h"
: >"$work/model/model.h"
printf '#include "part/inside.h"\n#include "../model/model.h"\n#include "model/model.h"\n' >"$work/edge/edge.cpp"
caught=$(check "$work" edge)
if [[ $caught != *'"part/inside.h"'* || $caught != *'"../model/model.h"'* || $caught == *'"model/model.h"'* ]]; then
  echo "FAIL: the check does not tell a path around from one through the include trees:"
  echo "$caught"
  failed=1
fi

found=$(check "$tree" "$@")
if [[ -n $found ]]; then
  echo "FAIL: includes that pass by the layers (name the header from the tree's root):"
  echo "$found" | sed 's/^/  /'
  failed=1
fi
((failed)) || echo "ok: every include of $* goes through the include trees or stays in its folder"
exit $failed
