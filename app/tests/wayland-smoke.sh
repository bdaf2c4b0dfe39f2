#!/usr/bin/env bash
# The release planner on weston's headless backend through Qt's Wayland plugin: it starts, shows its
# window under the desktop entry's application id, serves its socket, rings an item that falls due,
# and quits cleanly on SIGTERM. The remembered size is applied and the remembered place, which a
# Wayland client cannot apply, is kept as it was.
# wayland-smoke.sh <divavozaz> <application id> <Qt plugin folder>
set -euo pipefail
executable=$1 id=$2 plugins=$3
command -v weston >/dev/null || { echo "weston is not installed"; exit 77; }
[ -e "$plugins/platforms/libqwayland-generic.so" ] || { echo "Qt's Wayland plugin is not installed"; exit 77; }

source "$(dirname "$0")/../../scripts/test-environment"
weston_pid=
cleanup() {
    [ -n "$weston_pid" ] && kill "$weston_pid" 2>/dev/null && wait "$weston_pid" 2>/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT
unset DISPLAY QT_QPA_PLATFORM
mkdir -p "$XDG_CONFIG_HOME/DivavOzaz"
weston --backend=headless-backend.so --socket=wayland-smoke --idle-time=0 --width=1280 --height=1024 \
    --no-config >"$scratch/weston.log" 2>&1 &
weston_pid=$!
for _ in $(seq 600); do
    [ -S "$XDG_RUNTIME_DIR/wayland-smoke" ] && break
    kill -0 "$weston_pid" 2>/dev/null || { cat "$scratch/weston.log" >&2; exit 1; }
    sleep 0.1
done
[ -S "$XDG_RUNTIME_DIR/wayland-smoke" ] || { echo "weston did not start" >&2; exit 1; }

# A frame remembered from an earlier session: its corner and a size other than the first one.
printf '{\n    "DivavOzaz.main": "300 200 420 700"\n}\n' >"$XDG_CONFIG_HOME/DivavOzaz/$id.json"

# Runs on a session bus of its own.
run_planner() {
    set -euo pipefail
    local scratch=$1 executable=$2 id=$3
    local data_file="$scratch/data/planner.json" log="$scratch/planner.log"
    local socket="$data_file.mcp.sock"
    fail() { echo "wayland-smoke: $*" >&2; tail -n 40 "$log" >&2; exit 1; }
    # Polls a condition for up to 60 seconds while the planner runs.
    await() {
        for _ in $(seq 600); do
            eval "$1" && return 0
            kill -0 "$pid" 2>/dev/null || fail "the planner ended while waiting for: $1"
            sleep 0.1
        done
        fail "timed out waiting for: $1"
    }
    ask() { printf '%s\n' "$1" | socat - UNIX-CONNECT:"$socket"; }
    expires() { echo $(($(date +%s) + 30)); }

    WAYLAND_DISPLAY=wayland-smoke QT_QPA_PLATFORM=wayland WAYLAND_DEBUG=client \
        "$executable" --data-file "$data_file" >"$log" 2>&1 &
    pid=$!
    trap 'kill "$pid" 2>/dev/null || true' EXIT

    await '[ -S "$socket" ]'
    # The window: a toplevel named by the desktop entry, configured by the compositor and given a buffer.
    await 'grep -q "xdg_toplevel@[0-9]*\.set_app_id(\"$id\")" "$log"'
    await 'grep -q "xdg_toplevel@[0-9]*\.configure(" "$log" && grep -q "wl_surface@[0-9]*\.attach(wl_buffer@" "$log"'

    local reply
    reply=$(ask "{\"operation\":\"status\",\"expiresAt\":$(expires)}")
    [[ $reply == *'"ok":true'* ]] || fail "status: $reply"

    # An item due now rings at once; "now" must still be today when the planner reads it.
    while [ "$(date +%H%M%S)" -ge 235950 ]; do sleep 1; done
    reply=$(ask "{\"operation\":\"create\",\"requestID\":\"$(cat /proc/sys/kernel/random/uuid)\",\"allowPast\":true,\"items\":[{\"title\":\"響鈴\",\"at\":\"$(date +%Y-%m-%dT%H:%M:%S%:z)\"}],\"expiresAt\":$(expires)}")
    [[ $reply == *'"ok":true'* ]] || fail "create: $reply"
    await '[[ $(ask "{\"operation\":\"list\",\"expiresAt\":$(expires)}") == *"\"state\":\"ringing\""* ]]'

    kill -TERM "$pid"
    local status=0
    wait "$pid" || status=$?
    [ $status -eq 0 ] || fail "exit status $status after SIGTERM"
    [ ! -e "$socket" ] || fail "the socket was left behind"
}

dbus-run-session -- bash -c "$(declare -f run_planner); run_planner $(printf '%q ' "$scratch" "$executable" "$id")"

# The size was applied and kept; the corner stayed as remembered.
frame=$(grep -o '"DivavOzaz.main": "[^"]*"' "$XDG_CONFIG_HOME/DivavOzaz/$id.json")
[ "$frame" = '"DivavOzaz.main": "300 200 420 700"' ] || { echo "wayland-smoke: frame kept $frame" >&2; exit 1; }
