#!/usr/bin/env bash
# The PC model knows no host: no file of platform/machine/ includes a header
# of the host (POSIX, ELF, the terminal libraries, Windows), none reaches a
# header of the tree outside the model and the two platform headers, and
# none names a descriptor or its poll bits.
#
#   machine_host_free.sh <tree> <layers> [<file>:<header>...] -- <compiler> <flag>...
#
# <layers> is the build's folder of the targets' include trees (a header
# there, <layers>/<target>/<path>, is the tree's <path>).
#
# Each <file>:<header> is a known exception still to be mended (format.cpp:link.h):
# that file may include that header until it no longer does, and then the
# exception must go.
#
# The preprocessor decides, with the model's own flags: `-E -dI` keeps every
# #include directive it obeyed, in the file it stands in, including one whose
# header was already read through a guard, and leaves out those an #if
# skipped. Poisoned copies of the host's headers would not do: libstdc++'s
# own <memory> reads <unistd.h> and <sys/types.h>, so only what the model's
# own files include is held against it.
set -uo pipefail

tree=$1
layers=$2
shift 2
exceptions=()
while (($#)) && [[ $1 != -- ]]; do exceptions+=("$1"); shift; done
shift
compiler=("$@")

# Host headers, as a source spells them.
host='^((unistd|poll|termios|fcntl|link|dlfcn|elf|curses|ncurses|term|iconv|langinfo|dirent|pthread|pty|utmp|netdb|windows|winbase|winsock2|io|direct)\.h|(sys|arpa|netinet|net|linux|asm|ncursesw)/.*)$'

work=$(mktemp -d "${TMPDIR:-/tmp}/leitmemf-hostfree-XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0
used=()

for source in "$tree"/platform/machine/*.cpp; do
  file=${source##*/}
  if ! "${compiler[@]}" -E -dI "$source" -o "$work/$file.i" 2>"$work/$file.log" </dev/null; then
    echo "FAIL: platform/machine/$file does not preprocess:"
    cat "$work/$file.log"
    failed=1
    continue
  fi
  # One line per fault: "host <includer> <header>" or "up <header file>".
  awk -v tree="$tree/" -v layers="$layers/" -v host="$host" '
    function own(path) { return substr(path, 1, length(tree)) == tree }
    # A header found in the include tree of a target: the file of the tree.
    function source(path) {
      if (substr(path, 1, length(layers)) != layers) return path
      path = substr(path, length(layers) + 1)
      sub(/^[^\/]*\//, "", path)
      return tree path
    }
    /^# [0-9]+ "/ {
      current = $3; gsub(/"/, "", current); current = source(current)
      if ($4 == "1" && own(current) && current !~ "^" tree "platform/(machine|include)/")
        print "up", substr(current, length(tree) + 1)
      next
    }
    /^#include(_next)? / && own(current) {
      header = $2; gsub(/[<>"]/, "", header)
      if (header ~ host) print "host", substr(current, length(tree) + 1), header
    }' "$work/$file.i" | sort -u >"$work/$file.faults"

  while read -r kind where header; do
    if [[ $kind == up ]]; then
      echo "FAIL: platform/machine/$file reaches $where, above the PC model"
      failed=1
    elif printf '%s\n' "${exceptions[@]}" | grep -qxF "$file:$header"; then
      echo "known: $where includes <$header> (an exception still to be mended)"
      used+=("$file:$header")
    else
      echo "FAIL: $where includes the host header <$header>"
      failed=1
    fi
  done <"$work/$file.faults"
done

# Nor does it speak of how a host waits: a line gives times and takes
# bytes, and descriptors and their poll bits are the Linux edge's. Whole
# words, in code and comments alike; this catches the vocabulary, not every
# way of smuggling a host in (the includes above catch the headers).
words='fd|fds|descriptor|descriptors|poll|ppoll|pollfd|revents|POLLIN|POLLOUT|termios|HANDLE|WaitFd'
if found=$(grep -nwE "$words" "$tree"/platform/machine/*.h "$tree"/platform/machine/*.cpp); then
  echo "FAIL: the model names a host's waits:"
  while IFS= read -r hit; do echo "  ${hit#"$tree"/}"; done <<<"$found"
  failed=1
fi

for exception in "${exceptions[@]}"; do
  if ! printf '%s\n' "${used[@]}" | grep -qxF "$exception"; then
    echo "FAIL: the exception $exception no longer holds: take it off the list"
    failed=1
  fi
done
((failed)) || echo "ok: platform/machine/ includes no host header and names no descriptor"
exit $failed
