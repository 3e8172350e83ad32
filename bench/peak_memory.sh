#!/usr/bin/env bash
# How much memory leitmemf takes at its peak during a large reading: ecfsim
# --fast sends a reading of 16 MiB and leitmemf, in a tmux pane, writes it to
# leitmemf.txt. Its peak resident size (VmHWM in /proc/PID/status, the
# kernel's own high-water mark) is read at the main menu before the reading
# and again once the reading is in the file, against the goal of under
# 16 MiB. Side by side, two more copies of ecfsim send the same reading to
# `cat` and to `socat` (where installed) on their pseudo-terminals, the
# least a reader of the line can take.
#
# Usage: bench/peak_memory.sh [BUILD_DIR] [BYTES]   (default: build, 16M)
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=$(cd "${1:-$HERE/../build}" 2>/dev/null && pwd) || { echo "peak_memory: no build directory ${1:-build}" >&2; exit 2; }
SIZE=${2:-$((16 * 1024 * 1024))}
GOAL_KIB=$((16 * 1024))
. "$HERE/lib.sh"

start_sim lm --fast --size "$SIZE"
start_sim cat --fast --size "$SIZE"
have_socat=
command -v socat >/dev/null && have_socat=1
[ -n "$have_socat" ] && start_sim socat --fast --size "$SIZE"

# --- leitmemf up to its status report -------------------------------------------------
start_leitmemf lm --com1 "$(sim_pty lm)" --com2 none --com3 none --com4 none
wait_screen lm "$MENU" 10
l_pid=$(lpid lm)
sleep 1
l_menu=$(vm_kib "$l_pid" VmHWM)
to_status_report lm

# --- the references, ready to read ----------------------------------------------------------
reading_frame "$WORK/frame"
cat_pty=$(sim_pty cat)
stty -F "$cat_pty" raw -echo
cat "$cat_pty" >"$WORK/cat.bin" &
cat_pid=$!
EXTRA+=("$cat_pid")
if [ -n "$have_socat" ]; then
  socat_pty=$(sim_pty socat)
  socat -u "OPEN:$socat_pty,rawer" "CREATE:$WORK/socat.bin" 2>/dev/null &
  socat_pid=$!
  EXTRA+=("$socat_pid")
fi
sleep 0.5

# --- the three readings, side by side -------------------------------------------------
keys lm x
cat "$WORK/frame" >"$cat_pty"
[ -n "$have_socat" ] && cat "$WORK/frame" >"$socat_pty"

# A reference has its reading once ACK, the status bytes, the data and the
# end byte are in its file; it is still alive then, and its peak is read.
ref_total=$((3 + SIZE + 1))
l_peak='' c_peak='' s_peak='' l_rss_max=0
[ -n "$have_socat" ] || s_peak=-
end=$(($(now_ns) + 600 * 1000000000))
while [ "$(now_ns)" -lt "$end" ]; do
  if [ -z "$l_peak" ]; then
    rss=$(vm_kib "$l_pid" VmRSS)
    [ "$rss" -gt "$l_rss_max" ] && l_rss_max=$rss
    if [ -e "$WORK/lm/edit.started" ]; then
      l_peak=$(vm_kib "$l_pid" VmHWM)
    elif shows lm "TIMEOUT DE RECEPCAO"; then
      die "leitmemf's reading never got its end byte"
    fi
  fi
  if [ -z "$c_peak" ] && [ "$(stat -c %s "$WORK/cat.bin")" -ge "$ref_total" ]; then
    c_peak=$(vm_kib "$cat_pid" VmHWM)
  fi
  if [ -z "$s_peak" ] && [ "$(stat -c %s "$WORK/socat.bin" 2>/dev/null || echo 0)" -ge "$ref_total" ]; then
    s_peak=$(vm_kib "$socat_pid" VmHWM)
  fi
  [ -n "$l_peak" ] && [ -n "$c_peak" ] && [ -n "$s_peak" ] && break
  sleep 0.1
done
[ -n "$l_peak" ] || die "leitmemf's reading did not end"
[ -n "$c_peak" ] || die "cat did not get the whole reading"
[ -n "$s_peak" ] || die "socat did not get the whole reading"
got=$(stat -c %s "$WORK/lm/leitmemf.txt")
[ "$got" -eq $((SIZE + 1)) ] || die "leitmemf.txt holds $got bytes, not $((SIZE + 1))"

# --- the figures -------------------------------------------------------------------------
mib() { awk -v k="$1" 'BEGIN { if (k == "-") print "-"; else printf "%.2f", k / 1024 }'; }
verdict=$(below "$l_peak" "$GOAL_KIB")
summary "peak memory, 16 MiB reading" "$(mib "$l_peak") MiB" "< 16 MiB" "$verdict"
echo "peak resident memory (VmHWM) during a reading of $SIZE bytes from ecfsim --fast"
printf '%-34s %10s %10s %9s\n' process "peak MiB" goal verdict
printf '%-34s %10s %10s %9s\n' "leitmemf, after the reading" "$(mib "$l_peak")" "< 16" "$verdict"
printf '%-34s %10s %10s %9s\n' "  at the menu, before it" "$(mib "$l_menu")" - -
printf '%-34s %10s %10s %9s\n' "  largest VmRSS seen during it" "$(mib "$l_rss_max")" - -
printf '%-34s %10s %10s %9s\n' "reference: cat" "$(mib "$c_peak")" - -
printf '%-34s %10s %10s %9s\n' "reference: socat" "$(mib "$s_peak")" - -
echo "leitmemf against the goal: $(ratio "$l_peak" "$GOAL_KIB") of it; against cat: $(ratio "$l_peak" "$c_peak") times;" \
  "the reading added $(mib $((l_peak - l_menu))) MiB"
