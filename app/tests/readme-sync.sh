#!/usr/bin/env bash
# The README's "Sync two computers" commands, run as printed in a throwaway HOME with the built
# programs first on PATH: the account is added, the service answers on 127.0.0.1:8080 under the
# public address given, and the planner keeps the address it was started with.
# readme-sync.sh <folder of the built programs> <README>
set -euo pipefail
# Port 8080 as printed, on a loopback of the test's own where the system allows one (as root, a
# network namespace), so that whatever else listens on 8080 here neither blocks the test nor hears it.
if [ -z "${PRANE_OWN_LOOPBACK:-}" ] && [ "$(id -u)" = 0 ] && unshare --net true 2>/dev/null; then
    # Something else on the machine's 8080, as there may be: the run must not meet it.
    setpriv --pdeathsig KILL -- python3 -c 'import signal, socket
s = socket.socket()
try:
    s.bind(("127.0.0.1", 8080)); s.listen()
except OSError:
    pass
signal.pause()' &
    exec env PRANE_OWN_LOOPBACK=1 unshare --net -- sh -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi
bin=$1 readme=$2
scratch=$(mktemp -d /tmp/divavozaz-readme-sync-XXXXXX)
group=
finish() {
    if [ -n "$group" ]; then kill -- "-$group" 2>/dev/null || true; fi
    # The processes of the group end before their files go.
    for _ in $(seq 100); do pgrep -g "${group:-0}" >/dev/null 2>&1 || break; sleep 0.1; done
    rm -rf "$scratch"
}
trap finish EXIT
fail() { echo "readme-sync: $*" >&2; exit 1; }

export HOME="$scratch/home" XDG_DATA_HOME="$scratch/home/.local/share" XDG_CONFIG_HOME="$scratch/home/.config"
export XDG_STATE_HOME="$scratch/home/.local/state" PATH="$bin:$PATH"
export QT_QPA_PLATFORM=offscreen DBUS_SESSION_BUS_ADDRESS="unix:path=$scratch/no-bus"
unset XDG_RUNTIME_DIR DISPLAY WAYLAND_DISPLAY
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_STATE_HOME"
cd "$scratch"

# The section's shell blocks, in order, as the README indents them in its list.
awk '/^## Sync two computers/ { inside = 1; next }
     inside && /^## / { exit }
     inside && /^ *```sh$/ { block = 1; next }
     inside && block && /^ *```$/ { block = 0; print ""; next }
     inside && block { sub(/^   /, ""); print }' "$readme" >"$scratch/sync.sh"
grep -q '^divavozaz-server user add' "$scratch/sync.sh" || fail "no user add in the README's section"
grep -q '^divavozaz --service-url' "$scratch/sync.sh" || fail "no planner start in the README's section"
cat "$scratch/sync.sh"

# What the person types: the password, which "user add" reads from standard input off a terminal.
printf '%s\n' 'correct horse battery staple' >"$scratch/typed"
setsid bash -euo pipefail "$scratch/sync.sh" <"$scratch/typed" >"$scratch/out" 2>"$scratch/err" &
group=$!
wait "$group" || { cat "$scratch/out" "$scratch/err" >&2; fail "the README's commands failed"; }

divavozaz-server user list | grep -q '^alice' || fail "no account alice"

# The service answers under the public address the README gives.
started=
for _ in $(seq 600); do
    started=$(python3 - <<'PY' 2>/dev/null || true
import json, urllib.request
body = json.dumps({"device_id": "readme", "app_version": "1", "verifier_digest": "0" * 64,
                   "redirect_uri": "http://127.0.0.1:9/callback"}).encode()
request = urllib.request.Request("http://127.0.0.1:8080/v1/auth/apple/web/start", body,
                                 {"Content-Type": "application/json"})
print(json.load(urllib.request.urlopen(request, timeout=5))["authorize_url"])
PY
)
    [ -n "$started" ] && break
    sleep 0.1
done
case "$started" in
https://sync.example.org/auth/authorize\?*) ;;
*) cat "$scratch/out" "$scratch/err" >&2; fail "the service's sign-in does not start at the public address: '$started'" ;;
esac

# The planner keeps the address it was started with.
settings="$XDG_CONFIG_HOME/DivavOzaz/app.divavozaz.desk.json"
for _ in $(seq 600); do
    grep -q 'https://sync.example.org/v1/' "$settings" 2>/dev/null && break
    sleep 0.1
done
grep -q 'https://sync.example.org/v1/' "$settings" 2>/dev/null \
    || { cat "$scratch/out" "$scratch/err" >&2; fail "the planner did not keep the service address"; }
echo "readme-sync: the README's commands work as printed"
