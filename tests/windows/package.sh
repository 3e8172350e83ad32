#!/usr/bin/env bash
# The ZIP as cpack makes it from a Windows build: leitmemf.exe and a
# README.txt that is the tree's with CRLF line ends and says to extract the
# ZIP first; the exe in it carries its version (the project's), its
# manifest (asInvoker, Windows 7 to 11, long paths) and its icon (16, 32,
# 48 and 256 px), as
# windres reads them back. Needs no wine.
#
#   package.sh BUILD-DIR SOURCE-DIR VERSION
set -euo pipefail
build=$1 source=$2 version=$3
for tool in x86_64-w64-mingw32-windres unzip python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: no $tool"; exit 77; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/leitmemf-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

echo "- the ZIP"
(cd "$work" && cpack -G ZIP --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log"; fail "cpack -G ZIP failed"; }
zip="$work/out/leitmemf-$version-win64.zip"
[[ -f $zip ]] || fail "no $(basename "$zip")"
unzip -q "$zip" -d "$work/unpacked"
top="$work/unpacked/leitmemf-$version-win64"
contents=$(cd "$top" && find . -mindepth 1 -printf '%P\n' | sort | tr '\n' ' ')
[ "$contents" = "README.txt leitmemf.exe " ] || fail "the ZIP holds: $contents"

echo "- README.txt: CRLF line ends, and it says to extract the ZIP first"
sed 's/$/\r/' "$source/docs/windows/README.txt" | cmp - "$top/README.txt" ||
  fail "README.txt is not the tree's with CRLF line ends"
grep -q $'extract the ZIP first' "$top/README.txt" || fail "README.txt does not say to extract the ZIP first"

echo "- the exe's resources"
x86_64-w64-mingw32-windres -i "$top/leitmemf.exe" -O rc -o "$work/resources.rc" || fail "windres cannot read the exe"
IFS=. read -r major minor patch <<<"$version"
grep -qx " FILEVERSION $major, $minor, $patch, 0" "$work/resources.rc" || fail "no FILEVERSION $version"
grep -qx " PRODUCTVERSION $major, $minor, $patch, 0" "$work/resources.rc" || fail "no PRODUCTVERSION $version"
for value in "ProductName\", \"leitmemf" "FileVersion\", \"$version" "ProductVersion\", \"$version" \
             "OriginalFilename\", \"leitmemf.exe" "FileDescription\", \""; do
  grep -qF "VALUE \"$value" "$work/resources.rc" || fail "the version resource has no $value"
done
grep -qF "1 14 /* RT_GROUP_ICON */" "$work/resources.rc" || fail "no icon"
# Its frames, as the group lists them (a width of 0 is 256 px, which
# Explorer's large views take).
for size in 020 040 060 000; do
  grep -qF "\"\\$size\\$size\\000\\000\", 1, 32," "$work/resources.rc" ||
    fail "the icon has no $((8#$size ? 8#$size : 256)) px frame"
done
# The manifest (resource 1 of type 24) back to its text, then read as XML.
python3 - "$work/resources.rc" <<'PY' || fail "the manifest is not what Windows needs"
import re, sys, xml.etree.ElementTree as ET
rc = open(sys.argv[1], encoding="latin-1").read()
block = re.search(r'^1 24 /\* RT_MANIFEST \*/\nBEGIN\n(.*?)^END', rc, re.S | re.M)
if not block:
    sys.exit("no manifest")
text = "".join(re.findall(r'^\s*"(.*)"\s*$', block.group(1), re.M))
text = text.replace('""', '"').replace("\\n", "\n").replace("\\t", "\t")
root = ET.fromstring(text.encode())
ns = {"v1": "urn:schemas-microsoft-com:asm.v1", "v3": "urn:schemas-microsoft-com:asm.v3",
      "c": "urn:schemas-microsoft-com:compatibility.v1",
      "ws": "http://schemas.microsoft.com/SMI/2016/WindowsSettings"}
level = root.find("v3:trustInfo/v3:security/v3:requestedPrivileges/v3:requestedExecutionLevel", ns)
assert level is not None and level.get("level") == "asInvoker", "not asInvoker"
systems = {e.get("Id").lower() for e in root.findall("c:compatibility/c:application/c:supportedOS", ns)}
wanted = {"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  # 7
          "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  # 8
          "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  # 8.1
          "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}  # 10 and 11
assert systems == wanted, "supported systems: %s" % sorted(systems)
long_paths = root.find("v3:application/v3:windowsSettings/ws:longPathAware", ns)
assert long_paths is not None and long_paths.text.strip() == "true", "not long-path aware"
PY
echo "PASS: package"
