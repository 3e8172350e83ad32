#!/usr/bin/env bash
# leitmemf.exe as the PE loader sees it, hardened as Windows' own programs
# are: it loads anywhere (DYNAMIC_BASE, with the relocations that needs,
# and HIGH_ENTROPY_VA for the whole 64-bit space), runs no data as code
# (NX_COMPAT), loads on a Windows 7 without the update that brings
# SetDefaultDllDirectories, and its code checks its stack (the stack protector's calls)
# and its string copies (mingw-w64's fortified functions). Needs no wine.
#
#   pe_flags.sh EXE
set -euo pipefail
exe=$1
for tool in x86_64-w64-mingw32-objdump x86_64-w64-mingw32-nm; do
  command -v "$tool" >/dev/null || { echo "SKIP: no $tool"; exit 77; }
done
fail() { echo "FAIL: $*"; exit 1; }

headers=$(x86_64-w64-mingw32-objdump -p "$exe")
flags=$(awk '$1 == "DllCharacteristics" { print $2 }' <<<"$headers")
[[ -n $flags ]] || fail "no DllCharacteristics in the headers"
echo "- DllCharacteristics $flags"
for bit in 0x20:HIGH_ENTROPY_VA 0x40:DYNAMIC_BASE 0x100:NX_COMPAT; do
  (((16#$flags & ${bit%%:*}) != 0)) || fail "${bit#*:} is not set"
done
# An image that may load anywhere needs its base relocations, which some
# linkers leave out of an exe.
x86_64-w64-mingw32-objdump -h "$exe" | grep -qE '^ *[0-9]+ \.reloc ' || fail "no .reloc section"
awk '/Base Relocation Directory/ { found = ($4 != "00000000") } END { exit !found }' <<<"$headers" ||
  fail "the base relocation directory is empty"

# Windows 7 has SetDefaultDllDirectories only with an update: imported,
# it would stop the loader there before the program could say why.
if grep -qw SetDefaultDllDirectories <<<"$headers"; then
  fail "SetDefaultDllDirectories is imported: without KB2533623 Windows 7 would not load the exe"
fi

echo "- the stack protector and the fortified functions"
symbols=$(x86_64-w64-mingw32-nm "$exe")
grep -qE ' T __stack_chk_fail$' <<<"$symbols" || fail "no __stack_chk_fail: built without the stack protector"
guarded=$(x86_64-w64-mingw32-objdump -d --no-show-raw-insn "$exe" | grep -cE 'call +[0-9a-f]+ <__stack_chk_fail>' || true)
((guarded > 0)) || fail "no function calls __stack_chk_fail"
grep -qE ' T __(memcpy|strcpy|strcat|sprintf|snprintf|vsnprintf)_chk$' <<<"$symbols" ||
  fail "no fortified function: built without _FORTIFY_SOURCE"
echo "  $guarded calls to __stack_chk_fail"
echo "PASS: pe_flags"
