#!/usr/bin/env bash
# The MSI under wine: installed quietly, leitmemf.exe and its README are in
# Program Files\leitmemf and a Start-menu shortcut starts it in Documents;
# the installed exe gives its version, and the shortcut's command line, run
# in the pane from the shortcut's folder, finds the printer on COM1 and
# shows the menu; the next version's MSI replaces it; uninstalled
# quietly, the prefix's files are as they were before and Windows' list of
# installed programs no longer has it.
#
# Needs LEITMEMF_MSI. The prefix's Documents, a link to this machine's home
# as wine makes it, becomes a folder of the prefix's own first.
# Wine's menu builder is off: it would write the machine's desktop menus.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-};winemenubuilder.exe=d"
. "$(dirname "$0")/lib.sh"
[[ -f ${LEITMEMF_MSI:-} ]] || { echo "SKIP: no MSI (LEITMEMF_MSI; wixl builds it)"; exit 77; }
[[ -x $ECFSIM ]] || { echo "SKIP: no ecfsim (ECFSIM)"; exit 77; }
HERE=$(cd "$(dirname "$0")" && pwd)

drive=$WINEPREFIX/drive_c
msi=$(winepath -w "$LEITMEMF_MSI")
docs=$(winepath -u "$("$SANDBOX" cmd.exe /c echo %USERPROFILE% 2>/dev/null | tr -d '\r')\\Documents")
if [[ -L $docs ]]; then
  { rm "$docs" && mkdir "$docs"; } || fail "cannot make $docs a folder of the prefix"
fi
# Every file and folder of the prefix's drive C:, but Windows' own
# installer cache folder (the cached MSI inside it counts).
files() { find "$drive" ! -path "$drive/windows/Installer" | sort; }
installed_programs() { "$SANDBOX" reg.exe query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null | tr -d '\r'; }

files >"$WORK/files.before"

step "msiexec /i, quietly"
"$SANDBOX" msiexec.exe /i "$msi" /qn || fail "msiexec /i ended with $?"
exe="$drive/Program Files/leitmemf/leitmemf.exe"
[[ -f $exe ]] || fail "no $exe"
readme="$drive/Program Files/leitmemf/README.txt"
[[ -f $readme ]] || fail "no README.txt beside the exe"
grep -qv $'\r$' "$readme" && fail "a line of the installed README.txt does not end in CRLF"
installed_programs | grep -qx '    DisplayName    REG_SZ    leitmemf' || fail "leitmemf is not in the installed programs"

step "the installed exe's --version"
version=$("$SANDBOX" "$exe" --version | tr -d '\r')
[ "$version" = "$("$SANDBOX" "$LEITMEMF_EXE" --version | tr -d '\r')" ] || fail "the installed exe says: $version"

step "the Start-menu shortcut"
mapfile -t links < <(find "$drive" -path '*/Start Menu/Programs/leitmemf.lnk')
[ "${#links[@]}" = 1 ] || fail "not one Start-menu shortcut: ${links[*]}"
python3 "$HERE/shortcut.py" "${links[0]}" >"$WORK/shortcut" || fail "the shortcut cannot be read"
cat "$WORK/shortcut"
target=$(sed -n 's/^target=//p' "$WORK/shortcut")
workdir=$(sed -n 's/^workdir=//p' "$WORK/shortcut")
[ "$target" = 'C:\Program Files\leitmemf\leitmemf.exe' ] || fail "the shortcut starts $target"
grep -qx 'arguments=' "$WORK/shortcut" || fail "the shortcut gives the program options"
[ "$(winepath -u "$workdir" | sed 's:/*$::')" = "$docs" ] || fail "the shortcut starts in $workdir, not Documents"

step "the menu, from the shortcut's command line in its folder, the printer on COM1"
start_sim
"$SANDBOX" --map "1=$PTY" || fail "COM1 could not be mapped to $PTY"
start_pane
run_line "cd '$(winepath -u "$workdir")'"
LEITMEMF=$SANDBOX run_leitmemf_with "$(winepath -u "$target")"
wait_detected
screen | grep -qF "LEITURA Revisão 1.0 de setembro de 97" || fail "not the program's menu"
key Escape
[ "$(wait_exit 15)" = 0 ] || fail "the installed leitmemf.exe did not end with 0"
end_panes

step "a later version's MSI over it: one leitmemf installed, the later one"
# The same files under the next version number, built as the build does.
mkdir "$WORK/next"
cp "$(dirname "$LEITMEMF_MSI")"/msi/* "$WORK/next/"
version=${version#leitmemf }
next=${version%.*}.$((${version##*.} + 1))
sed -i "s/ Version=\"$version\"/ Version=\"$next\"/" "$WORK/next/leitmemf.wxs"
grep -q " Version=\"$next\"" "$WORK/next/leitmemf.wxs" || fail "no version $version in the MSI's source"
(cd "$WORK/next" && wixl -a x64 -o next.msi leitmemf.wxs) || fail "wixl cannot build the next version"
"$SANDBOX" msiexec.exe /i "$(winepath -w "$WORK/next/next.msi")" /qn || fail "msiexec /i of $next ended with $?"
[ "$(installed_programs | grep -c '^    DisplayName    REG_SZ    leitmemf$')" = 1 ] ||
  fail "not one leitmemf in the installed programs: $(installed_programs | grep -i -B3 -A8 leitmemf)"
installed_programs | grep -qx "    DisplayVersion    REG_SZ    $next" || fail "the installed leitmemf is not $next"
[[ -f $exe && -f ${links[0]} ]] || fail "the later version did not leave the exe and the shortcut in place"

step "msiexec /x, quietly: nothing left"
"$SANDBOX" msiexec.exe /x "$(winepath -w "$WORK/next/next.msi")" /qn || fail "msiexec /x ended with $?"
files >"$WORK/files.after"
diff "$WORK/files.before" "$WORK/files.after" || fail "the uninstall left the files above"
installed_programs | grep -qi leitmemf && fail "leitmemf is still in the installed programs"
echo "PASS: $E2E_NAME"
