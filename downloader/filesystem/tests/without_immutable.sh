#!/bin/sh
# Runs a test program as root runs in a container that may not set the immutable flag (no
# CAP_LINUX_IMMUTABLE), so that an undeletable folder (undeletable.h) takes its other way.
# Anyone else runs the program as it is: a read-only folder refuses them anyway.
#   without_immutable.sh PROGRAM [ARGS...]
set -eu
if [ "$(id -u)" != 0 ]; then
  exec "$@"
fi
exec capsh --drop=cap_linux_immutable -- -c 'exec "$0" "$@"' "$@"
