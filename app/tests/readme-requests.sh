#!/usr/bin/env bash
# The README's socket requests, run as printed against a release planner on its default data file in a
# throwaway HOME: every block of the agent section runs in order in one shell, each reply must be a
# success, and the refusal the README quotes must be the one a stale revision gets.
# readme-requests.sh <planner executable> <README>
set -euo pipefail
planner=$1 readme=$2
scratch=$(mktemp -d /tmp/divavozaz-readme-XXXXXX)
pid=
finish() {
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
    rm -rf "$scratch"
}
trap finish EXIT
fail() { echo "readme-requests: $*" >&2; exit 1; }

export HOME="$scratch/home" XDG_DATA_HOME="$scratch/home/.local/share" XDG_CONFIG_HOME="$scratch/home/.config"
export QT_QPA_PLATFORM=offscreen DBUS_SESSION_BUS_ADDRESS="unix:path=$scratch/no-bus"
unset XDG_RUNTIME_DIR DISPLAY WAYLAND_DISPLAY
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
cd "$scratch"

# The agent section's shell blocks, in order.
awk '/^## Talking to the planner from an agent/ { inside = 1; next }
     inside && /^## / { exit }
     inside && /^```sh$/ { block = 1; next }
     inside && block && /^```$/ { block = 0; print ""; next }
     inside && block { print }' "$readme" >"$scratch/requests.sh"
grep -q 'UNIX-CONNECT' "$scratch/requests.sh" || fail "no socket request found in the README's agent section"

"$planner" >"$scratch/planner.log" 2>&1 &
pid=$!
socket="$XDG_DATA_HOME/DivavOzaz/planner.json.mcp.sock"
for _ in $(seq 1200); do
    [ -S "$socket" ] && break
    kill -0 "$pid" 2>/dev/null || { cat "$scratch/planner.log" >&2; fail "the planner ended"; }
    sleep 0.1
done
[ -S "$socket" ] || fail "no socket at $socket"

bash -euo pipefail "$scratch/requests.sh" >"$scratch/replies" 2>"$scratch/errors" \
    || { cat "$scratch/replies" "$scratch/errors" >&2; fail "the README's requests failed"; }
cat "$scratch/replies"
[ ! -s "$scratch/errors" ] || { cat "$scratch/errors" >&2; fail "the README's requests wrote to standard error"; }
replies=$(grep -c '^{' "$scratch/replies" || true)
[ "$replies" -ge 3 ] || fail "expected a reply to each request, got $replies"
if grep '^{' "$scratch/replies" | grep -v '"ok":true'; then fail "a README request was refused"; fi
grep -q '"operation":"reschedule"' "$scratch/replies" || fail "no reschedule reply"
grep '"operation":"reschedule"' "$scratch/replies" | grep -q '"scheduleRevision":1' \
    || fail "the reschedule did not move the item"

# The quoted refusal, as a stale revision (0, now 1) gets it.
quoted=$(grep -o '"儲存未完成：[^"]*"' "$readme" | head -n 1)
[ -n "$quoted" ] || fail "the README quotes no refusal"
id=$(grep '"operation":"reschedule"' "$scratch/replies" | grep -o '"id":"[^"]*"' | head -n 1 | cut -d '"' -f 4)
refusal=$(printf '{"operation":"reschedule","requestID":"%s","expiresAt":%s,"items":[{"id":"%s","expectedRevision":0,"at":"%s"}]}\n' \
    "$(cat /proc/sys/kernel/random/uuid)" "$(($(date +%s) + 30))" "$id" "$(date -d '+4 hours' +%Y-%m-%dT%H:%M:00%:z)" \
    | socat - UNIX-CONNECT:"$socket")
[ "$refusal" = "{\"error\":$quoted,\"ok\":false}" ] || fail "the README quotes $quoted; the planner answers $refusal"
