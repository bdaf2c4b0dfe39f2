#!/bin/sh
# Runs a command on a session bus of its own, with a runtime folder of its own: the accessibility bus
# that the session starts keeps its socket there, and sessions that share one folder take each other's
# socket (the first to end removes it under the others).
runtime=$(mktemp -d "${TMPDIR:-/tmp}/prane-session-XXXXXX") || exit 1
XDG_RUNTIME_DIR=$runtime dbus-run-session -- "$@"
status=$?
rm -rf "$runtime"
exit "$status"
