#!/bin/sh
# Runs a command as on a machine without an ALSA sequencer, so that the MIDI
# layers choose JACK. Where /dev/snd/seq exists (a developer's desktop), the
# command runs in a mount namespace of its own with an empty /dev/snd laid over
# the real one. Elsewhere it runs as it is; where no namespace can be made it
# runs as it is too, and the tests that need JACK skip, saying why.
#   without_alsa.sh COMMAND [ARGS...]
# It also gives the command its JACK server, alone: the one CTest handed the
# test under scripts/test's resource file (CTEST_RESOURCE_GROUP_0_JACK is
# "id:NAME,slots:1"), otherwise JACK_DEFAULT_SERVER as it is; and it holds that
# server's lock while the command runs, so that no two tests share a server.
if [ -z "${TEMBRO_JACK_LOCKED:-}" ]; then
  case ${CTEST_RESOURCE_GROUP_0_JACK:-} in
    id:*)
      server=${CTEST_RESOURCE_GROUP_0_JACK#id:}
      JACK_DEFAULT_SERVER=${server%%,*}
      export JACK_DEFAULT_SERVER
      ;;
  esac
  if [ -n "${JACK_DEFAULT_SERVER:-}" ]; then
    # The lock is taken on a descriptor that the command inherits, so that the
    # command stays CTest's own child: a test killed by a signal is reported
    # as one, not as flock's exit status.
    export TEMBRO_JACK_LOCKED=1
    exec 9>"${TMPDIR:-/tmp}/tembro-jack-$JACK_DEFAULT_SERVER.lock"
    flock 9
  fi
fi
if [ "${1:-}" = --inside ]; then
  # In the new mount namespace (as root there): hide the sequencer, then run
  # the command as the user who asked (UID and GID follow, or "-" for root).
  uid=$2 gid=$3
  shift 3
  if ! mount -t tmpfs -o mode=0755 tembro-no-alsa /dev/snd; then
    echo "without_alsa.sh: /dev/snd cannot be hidden; the ALSA sequencer stays visible" >&2
  fi
  [ "$uid" = - ] && exec "$@"
  # A user namespace inside the first maps the user back to itself: files,
  # JACK's sockets and shared memory belong to the same user as outside.
  exec unshare --user --map-user="$uid" --map-group="$gid" "$@"
fi
[ -e /dev/snd/seq ] || exec "$@"
if [ "$(id -u)" = 0 ]; then
  set -- unshare --mount --propagation private "$0" --inside - - "$@"
else
  # mount(8) serves only root: the first namespace maps the user to root.
  set -- unshare --mount --propagation private --map-root-user "$0" --inside "$(id -u)" "$(id -g)" "$@"
fi
if unshare --mount --map-root-user true 2>/dev/null || [ "$(id -u)" = 0 ]; then
  exec "$@"
fi
echo "without_alsa.sh: no namespace can be made here; the ALSA sequencer stays visible" >&2
while [ "$1" != --inside ]; do shift; done
shift 3
exec "$@"
