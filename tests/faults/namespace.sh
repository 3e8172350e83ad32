# Rows that change what the system shows (a tmpfs of their own, a /dev of
# their own) run in a mount namespace of their own, so that nothing they
# mount is seen outside or left behind. Sourced before lib.sh.

# in_own_mount_namespace SCRIPT ARGS...: runs SCRIPT again, with ARGS, in a
# mount namespace of its own, unless it already runs in one; where none can
# be made, the row is skipped.
in_own_mount_namespace() {
  [ -n "${FAULTS_IN_NAMESPACE:-}" ] && return 0
  if unshare --mount --propagation private true 2>/dev/null; then
    FAULTS_IN_NAMESPACE=1 exec unshare --mount --propagation private bash "$@"
  fi
  echo "cannot make a mount namespace here: skipped"
  exit 77
}

# dev_of_our_own: /dev becomes a tmpfs that holds only what the row's
# programs need (the terminals' devices and pseudo-terminals of the real
# one) and an empty /dev/serial/by-id, where the row plays udev. Only in the
# row's own mount namespace.
dev_of_our_own() {
  [ -n "${FAULTS_IN_NAMESPACE:-}" ] || { echo "dev_of_our_own outside a namespace of the row's own"; exit 1; }
  local keep
  keep=$(mktemp -d "${TMPDIR:-/tmp}/leitmemf-pts.XXXXXX")
  if ! mount --bind /dev/pts "$keep" 2>/dev/null || ! mount -t tmpfs -o mode=755 tmpfs /dev 2>/dev/null; then
    echo "cannot make a /dev of the row's own here: skipped"
    exit 77
  fi
  mkdir /dev/pts /dev/shm
  mount --move "$keep" /dev/pts && rmdir "$keep" || { echo "cannot move the pseudo-terminals: skipped"; exit 77; }
  chmod 1777 /dev/shm
  local node
  for node in "null c 1 3" "zero c 1 5" "full c 1 7" "random c 1 8" "urandom c 1 9" "tty c 5 0" "ptmx c 5 2"; do
    # shellcheck disable=SC2086
    set -- $node
    mknod -m 666 "/dev/$1" "$2" "$3" "$4" || { echo "cannot make /dev/$1: skipped"; exit 77; }
  done
  ln -s /proc/self/fd /dev/fd
  ln -s /proc/self/fd/0 /dev/stdin
  ln -s /proc/self/fd/1 /dev/stdout
  ln -s /proc/self/fd/2 /dev/stderr
  mkdir -p /dev/serial/by-id
}

