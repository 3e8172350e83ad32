# Sourced by a row before lib.sh: own_mount_namespace "$@" runs the row
# again in a mount namespace of its own (once), so that what it mounts is
# gone when it ends. FAULTS_NAMESPACE_SETUP, if set, is run there first;
# the row runs whether it worked or not. Returns 1 where no such namespace
# can be made.
own_mount_namespace() {
  [ -n "${FAULTS_IN_NAMESPACE:-}" ] && return 0
  unshare --mount --propagation private true 2>/dev/null || return 1
  FAULTS_IN_NAMESPACE=1 exec unshare --mount --propagation private \
    bash -c "${FAULTS_NAMESPACE_SETUP:-true}"'; exec bash "$0" "$@"' "$0" "$@"
}
