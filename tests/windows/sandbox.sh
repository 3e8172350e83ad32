#!/usr/bin/env bash
# Runs a command with wine kept away from this machine's serial ports.
#
#   sandbox.sh [--com N=PTY]... [--] COMMAND [ARG]...
#   sandbox.sh --map N=PTY...     (inside: maps more ports, restarting wine)
#
# PTY is /dev/pts/M, or a symbolic link to one that a test may point at
# another pseudo-terminal later (inside the namespace every serial device is
# /dev/null whatever a link names).
#
# Wine maps COM1, COM2... to /dev/ttyS0, /dev/ttyS1... by itself, and on a
# machine whose console is /dev/ttyS0 a program that opens COM1 would talk
# to the console. So everything wine does happens here in a private mount
# namespace where every /dev/ttyS* (and every USB serial device) is
# /dev/null, with a fresh wine prefix whose only COM ports are the
# pseudo-terminals given with --com, and only after the prefix's dosdevices
# have been checked to hold nothing else.
#
# COMMAND ending in .exe runs under wine; anything else (a test script, tmux)
# runs as it is, inside the namespace, with WINEPREFIX set, and starts its
# .exe files through this script again: inside the sandbox it checks the
# namespace and the prefix once more and runs wine directly.
#
# Exit 77 (a skipped test) with one line where the namespace cannot be made.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
self="$here/$(basename "$0")"

# Every serial device node wine might map, and whether all are /dev/null.
serial_nodes() {
  local d
  for d in /dev/ttyS* /dev/ttyUSB* /dev/ttyACM*; do
    [[ -e $d ]] && printf '%s\n' "$d"
  done
  return 0
}
all_nulled() {
  local null d
  null=$(stat -L -c %t:%T /dev/null)
  while IFS= read -r d; do
    [[ -n $d ]] || continue
    [[ $(stat -L -c %t:%T "$d") == "$null" ]] || return 1
  done < <(serial_nodes)
}

# The prefix's COM links: each must point to a pseudo-terminal named with
# --com (recorded in $WINEPREFIX/leitmemf-ports); any other link is removed,
# and one that cannot be removed stops everything.
check_dosdevices() {
  local allowed link target name
  allowed=$(cat "$WINEPREFIX/leitmemf-ports" 2>/dev/null || true)
  for link in "$WINEPREFIX"/dosdevices/com*; do
    [[ -e $link || -L $link ]] || continue
    name=$(basename "$link")
    target=$(readlink "$link" || true)
    if ! grep -qxF "$name=$target" <<<"$allowed"; then
      rm -f "$link"
      if [[ -e $link || -L $link ]]; then
        echo "sandbox: cannot remove $link -> $target" >&2
        exit 1
      fi
    fi
  done
  while IFS='=' read -r name target; do
    [[ -n $name ]] || continue
    if [[ $(readlink "$WINEPREFIX/dosdevices/$name" || true) != "$target" ]]; then
      echo "sandbox: $name is not mapped to $target" >&2
      exit 1
    fi
  done <<<"$allowed"
}

# map_ports N=PTY...: COMn is PTY, through the registry as an operator maps
# it (added to what is mapped already), with the prefix's services restarted
# to take it. A COM name without a link would reach wine's built-in default,
# /dev/ttyS<n-1>: every other name gets a link to /dev/null of its own, so
# that not even outside this namespace could a COM port reach a device of the
# machine's. Then the links are checked.
map_ports() {
  local c n regfile="$WINEPREFIX/leitmemf-ports.reg"
  for c in "$@"; do
    grep -v "^com${c%%=*}=" "$WINEPREFIX/leitmemf-coms" >"$WINEPREFIX/leitmemf-coms.new" 2>/dev/null || true
    printf 'com%s\n' "$c" >>"$WINEPREFIX/leitmemf-coms.new"
    mv "$WINEPREFIX/leitmemf-coms.new" "$WINEPREFIX/leitmemf-coms"
  done
  touch "$WINEPREFIX/leitmemf-coms"
  {
    printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\n'
    while IFS='=' read -r n c; do
      [[ -n $n ]] && printf '"COM%s"="%s"\n' "${n#com}" "$c"
    done <"$WINEPREFIX/leitmemf-coms"
  } >"$regfile"
  wine regedit /S "$(winepath -w "$regfile" 2>/dev/null)" >/dev/null 2>&1 ||
    { echo "sandbox: cannot write the port map" >&2; exit 1; }
  wineserver -k || true
  wineserver -w
  wineserver -p >/dev/null 2>&1
  wine cmd /c exit >/dev/null 2>&1 || true
  cp "$WINEPREFIX/leitmemf-coms" "$WINEPREFIX/leitmemf-ports"
  for n in $(seq 1 256); do
    if ! grep -q "^com$n=" "$WINEPREFIX/leitmemf-coms"; then
      rm -f "$WINEPREFIX/dosdevices/com$n"
      ln -s /dev/null "$WINEPREFIX/dosdevices/com$n"
      printf 'com%s=/dev/null\n' "$n" >>"$WINEPREFIX/leitmemf-ports"
    fi
  done
  check_dosdevices
}

# Whether N=PATH names a test's pseudo-terminal: /dev/pts/M itself, or a
# symbolic link to one (a port that can vanish and come back under its name).
pty_port() {
  [[ $1 =~ ^([1-9][0-9]?)=(/.+)$ ]] || return 1
  local path=${BASH_REMATCH[2]}
  [[ $path =~ ^/dev/pts/[0-9]+$ ]] && return 0
  [[ -L $path && $(readlink "$path") =~ ^/dev/pts/[0-9]+$ ]]
}

run_command() {
  if [[ $1 == *.exe ]]; then
    exec wine "$@"
  fi
  exec "$@"
}

# Inside the sandbox already (a test script starting the program).
if [[ -n ${LEITMEMF_SANDBOX:-} && -n ${WINEPREFIX:-} ]]; then
  if ! all_nulled; then
    echo "sandbox: a serial device is not /dev/null here; refusing to run wine" >&2
    exit 1
  fi
  if [[ ${1:-} == --map ]]; then
    shift
    for c in "$@"; do
      pty_port "$c" || { echo "sandbox: --map N=/dev/pts/M (or N=LINK, a link to one)" >&2; exit 2; }
    done
    map_ports "$@"
    exit 0
  fi
  check_dosdevices
  run_command "$@"
fi

coms=()
while (($#)); do
  case $1 in
    --com)
      pty_port "$2" || { echo "sandbox: --com N=/dev/pts/M (or N=LINK, a link to one)" >&2; exit 2; }
      coms+=("$2")
      shift 2
      ;;
    --) shift; break ;;
    *) break ;;
  esac
done
(($#)) || { echo "usage: sandbox.sh [--com N=PTY]... [--] COMMAND [ARG]..." >&2; exit 2; }

if [[ -z ${LEITMEMF_SANDBOX_INNER:-} ]]; then
  if ! command -v wine >/dev/null; then
    echo "SKIP: wine is not installed"
    exit 77
  fi
  if ! command -v unshare >/dev/null || ! unshare -m --propagation private true 2>/dev/null; then
    echo "SKIP: no private mount namespace can be made here (unshare -m), so wine is not run"
    exit 77
  fi
  export LEITMEMF_SANDBOX_INNER=1
  again=()
  for c in "${coms[@]}"; do again+=(--com "$c"); done
  exec unshare -m --propagation private "$self" "${again[@]}" -- "$@"
fi

# In the new namespace: blank every serial device first.
while IFS= read -r d; do
  [[ -n $d ]] || continue
  mount --bind /dev/null "$d" || { echo "sandbox: cannot bind /dev/null over $d" >&2; exit 1; }
done < <(serial_nodes)
if ! all_nulled; then
  echo "sandbox: a serial device is still not /dev/null; refusing to run wine" >&2
  exit 1
fi
unset LEITMEMF_SANDBOX_INNER

# /tmp, sticky and writable by every user, is to Windows a folder that
# anyone may change (wine gives Everyone full control of it, and Windows
# has no sticky bit), and leitmemf.exe, an administrator under wine,
# refuses to write a reading through such a folder. Here /tmp is a folder
# of the sandbox's own that only root may change; everything of the test's
# (its work folder, the prefix, tmux's and wine's sockets) is in it.
# What the test uses from the real /tmp (a checkout or a build there, the
# programs the test is given) is bound into that folder at its own path.
own_tmp=$(mktemp -d /tmp/leitmemf-sandbox.XXXXXX)
chmod 755 "$own_tmp"
uses=("$here" "$PWD" "$@")
while IFS= read -r value; do uses+=("$value"); done < <(env | sed -n 's/^\(LEITMEMF[A-Z_]*\|ECFSIM[A-Z_]*\)=//p')
kept=()
for used in "${uses[@]}"; do
  [[ $used == /tmp/?* ]] || continue
  entry=${used#/tmp/}
  entry=${entry%%/*}
  [[ -e /tmp/$entry && /tmp/$entry != "$own_tmp" && ! -e $own_tmp/$entry ]] || continue
  if [[ -d /tmp/$entry ]]; then mkdir "$own_tmp/$entry"; else touch "$own_tmp/$entry"; fi
  mount --bind "/tmp/$entry" "$own_tmp/$entry" || { echo "sandbox: cannot keep /tmp/$entry in sight" >&2; exit 1; }
  kept+=("$own_tmp/$entry")
done
mount --rbind "$own_tmp" /tmp || { echo "sandbox: cannot bind a folder of its own over /tmp" >&2; exit 1; }
export TMPDIR=/tmp

prefix_root=$(mktemp -d /tmp/leitmemf-wine.XXXXXX)
export WINEPREFIX="$prefix_root/prefix"
export WINEDEBUG=-all
# Wine's USB and HID bus drivers (a winedevice.exe of their own) poll all
# the time, with no program running, and have nothing to do with COM ports:
# they are not loaded (a load order of "disabled" holds for drivers too).
export WINEDLLOVERRIDES="mscoree,mshtml=;winebus.sys,wineusb.sys,winehid.sys=d"
export WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  local code=$?
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  rm -rf "$prefix_root"
  umount -l /tmp || return 0
  # The folder is removed only once nothing of the real /tmp is bound in it.
  local bound
  for bound in "${kept[@]}"; do
    umount -l "$bound" 2>/dev/null || true
    if mountpoint -q "$bound"; then
      echo "sandbox: $bound is still bound; $own_tmp is left as it is"
      return 0
    fi
  done
  # A failed test keeps its files: its /tmp is this folder outside.
  if ((code != 0)) && [[ -n $(ls -A "$own_tmp") ]]; then
    echo "sandbox: the test's /tmp is kept in $own_tmp"
  else
    rm -rf "$own_tmp"
  fi
}
trap cleanup EXIT

# Wine's own start, which once in a while fails at once (seen under load
# on a fresh machine, with several prefixes starting together): that is no
# test's doing, so it is tried once more on a new prefix, and said.
make_prefix() {
  wineboot -i >"$prefix_root/wineboot.log" 2>&1 && wineserver -w
}
if ! make_prefix; then
  echo "sandbox: wineboot failed; once more on a new prefix. It said:"
  grep -v "wine32\|multiarch\|i386\|dpkg --add-architecture" "$prefix_root/wineboot.log" | tail -5 || true
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
  make_prefix || { echo "sandbox: wineboot failed again" >&2; tail -5 "$prefix_root/wineboot.log" >&2; exit 1; }
fi

map_ports "${coms[@]}"

export LEITMEMF_SANDBOX=1
# Not exec: the prefix is removed when the command ends.
set +e
if [[ $1 == *.exe ]]; then
  wine "$@"
else
  "$@"
fi
status=$?
exit $status
