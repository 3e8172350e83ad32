#!/usr/bin/env bash
# The MSI under wine: installed quietly, leitmemf.exe and its README are in
# Program Files\leitmemf and a Start-menu shortcut starts it with
# --documents and no working folder of its own; the installed exe gives its
# version; the shortcut's command line, run in the pane from the program's
# folder, finds the printer on COM1 and reads into the installing user's
# Documents, and run for a second user (another profile) into that user's;
# a rebuilt MSI of the same version and the next version's MSI each replace
# what is installed (one leitmemf in the list); uninstalled quietly, the
# prefix's files are as they were before and Windows' list of installed
# programs no longer has it.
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
grep -qx 'arguments=--documents' "$WORK/shortcut" || fail "the shortcut does not start the program with --documents"
# A folder fixed at install time would be the installing user's for all.
[ -z "$workdir" ] || fail "the shortcut names a working folder: $workdir"

step "the shortcut's command line from the program's folder: the menu, and a reading into Documents"
start_sim --fast --record "$WORK/sent.bin"
"$SANDBOX" --map "1=$PTY" || fail "COM1 could not be mapped to $PTY"
start_pane
run_line "cd '$(dirname "$exe")'"
LEITMEMF=$SANDBOX run_leitmemf_with "$(winepath -u "$target")" --documents
wait_detected
screen | grep -qF "LEITURA Revisão 1.0 de setembro de 97" || fail "not the program's menu"
read_by_dates
cmp "$EDITS/win-copy" "$docs/leitmemf.txt" || fail "the reading is not in Documents ($docs)"
[ -e "$(dirname "$exe")/leitmemf.txt" ] && fail "the reading went to the program's folder"
key Escape
[ "$(wait_exit 15)" = 0 ] || fail "the installed leitmemf.exe did not end with 0"
end_panes

step "the same shortcut for a second user: into that user's own Documents"
# as_user NAME: the shortcut's command line as the user NAME starts it, with
# a reading; its status in $CODE, its standard error in $WORK/NAME.err. Wine
# takes the profile from the prefix, not from the environment it is given:
# the user's is set by a batch file, as that user's logon would.
as_user() {
  printf '@set USERPROFILE=C:\\users\\%s\r\n@"%s" --documents --com1 COM1 --com2 none --com3 none --com4 none --read counters 0001 0003\r\n' \
    "$1" "$target" >"$drive/as-user.cmd"
  (cd "$(dirname "$exe")" && "$SANDBOX" cmd.exe /c 'C:\as-user.cmd' <&- >/dev/null 2>"$WORK/$1.err")
  CODE=$?
  rm -f "$drive/as-user.cmd"
}
second=$drive/users/second
mkdir -p "$second/Documents"
as_user second
[ "$CODE" = 0 ] || fail "the second user's reading ended with $CODE: $(cat "$WORK/second.err")"
[ -s "$second/Documents/leitmemf.txt" ] || fail "no reading in the second user's Documents: $(cat "$WORK/second.err")"
cmp -s "$second/Documents/leitmemf.txt" "$docs/leitmemf.txt" && fail "the second user's reading is the first user's"
# A user whose Documents is not there: told, and nothing is read.
as_user third
[ "$CODE" = 1 ] || fail "a user without Documents: status $CODE: $(cat "$WORK/third.err")"
grep -qF 'leitmemf: the Documents folder C:\users\third\Documents cannot be entered: it is not there' "$WORK/third.err" ||
  fail "a user without Documents is not told why: $(cat "$WORK/third.err")"

step "the same version's MSI, rebuilt: it replaces the one installed"
mkdir "$WORK/again"
cp "$(dirname "$LEITMEMF_MSI")"/msi/* "$WORK/again/"
(cd "$WORK/again" && wixl -a x64 -o again.msi leitmemf.wxs) || fail "wixl cannot rebuild the MSI"
"$SANDBOX" msiexec.exe /i "$(winepath -w "$WORK/again/again.msi")" /qn || fail "msiexec /i of the rebuilt MSI ended with $?"
[ "$(installed_programs | grep -c '^    DisplayName    REG_SZ    leitmemf$')" = 1 ] ||
  fail "not one leitmemf in the installed programs: $(installed_programs | grep -i -B3 -A8 leitmemf)"
[[ -f $exe && -f ${links[0]} ]] || fail "the rebuilt MSI did not leave the exe and the shortcut in place"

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
# The readings are the users' own, not the installer's.
rm -rf "$second" "$docs/leitmemf.txt"
"$SANDBOX" msiexec.exe /x "$(winepath -w "$WORK/next/next.msi")" /qn || fail "msiexec /x ended with $?"
files >"$WORK/files.after"
diff "$WORK/files.before" "$WORK/files.after" || fail "the uninstall left the files above"
installed_programs | grep -qi leitmemf && fail "leitmemf is still in the installed programs"
echo "PASS: $E2E_NAME"
