#!/usr/bin/env bash
# Installs the user's component into a fresh prefix and starts the planner from there with the build
# and source folders out of reach (hidden under an empty file system in a mount namespace of its own,
# where the system allows one): it must find its manifest in the prefix, claim its bus name from it
# and answer "status" on its socket.
# installed-prefix.sh <build folder> <component> <application id>
set -euo pipefail
build=$(cd "$1" && pwd) component=$2 id=$3
source_folder=$(cd "$(dirname "$0")/../.." && pwd)

source "$source_folder/scripts/test-environment"
trap 'rm -rf "$scratch"' EXIT
cmake --install "$build" --prefix "$scratch/prefix" --component "$component" >"$scratch/install.log"

# Runs in the namespace (or without one), in the throwaway HOME: everything it needs is in the prefix
# and the system.
run_installed() {
    set -euo pipefail
    local scratch=$1 id=$2
    cd "$scratch"
    local data_file="$scratch/data/planner.json"
    local socket="$data_file.mcp.sock"
    "$scratch/prefix/bin/divavozaz" --data-file "$data_file" >"$scratch/planner.log" 2>&1 &
    pid=$!
    # A failed check ends the planner too.
    trap 'kill "$pid" 2>/dev/null || true' EXIT
    for _ in $(seq 600); do
        [ -S "$socket" ] && break
        kill -0 "$pid" 2>/dev/null || { cat "$scratch/planner.log" >&2; echo "the planner ended" >&2; return 1; }
        sleep 0.1
    done
    local reply
    reply=$(printf '{"operation":"status","expiresAt":%s}\n' "$(($(date +%s) + 30))" | socat - UNIX-CONNECT:"$socket")
    echo "$reply"
    [[ $reply == *'"ok":true'* && $reply == *'"qa":false'* ]] || { echo "no status" >&2; return 1; }
    # The bus name comes from the manifest's bundle identifier.
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.ListNames | grep -q "\"$id\.d" || { echo "no bus name $id.d…" >&2; return 1; }
    kill -TERM "$pid"
    local status=0
    wait "$pid" || status=$?
    [ $status -eq 0 ] || { cat "$scratch/planner.log" >&2; echo "exit status $status" >&2; return 1; }
    [ ! -e "$socket" ] || { echo "the socket was left behind" >&2; return 1; }
}

stage="$(declare -f run_installed); run_installed $(printf '%q %q' "$scratch" "$id")"
# A mount namespace of its own: as root, or as a user through a user namespace where the system allows.
namespace=()
for candidate in "unshare --mount --propagation private" "unshare --user --map-root-user --mount --propagation private"; do
    if $candidate true 2>/dev/null; then
        read -ra namespace <<<"$candidate"
        break
    fi
done
if ((${#namespace[@]})); then
    hide=""
    for folder in "$source_folder" "$build"; do
        hide+="if [ -d $(printf '%q' "$folder") ]; then mount -t tmpfs none $(printf '%q' "$folder"); fi; "
    done
    "${namespace[@]}" bash -c "$hide"'
        [ -z "$(ls -A '"$(printf '%q' "$build")"' 2>/dev/null)" ] || { echo "the build folder is still there" >&2; exit 1; }
        exec dbus-run-session -- bash -c '"$(printf '%q' "$stage")"
else
    echo "installed-prefix: no mount namespace here; the build folder stays reachable"
    dbus-run-session -- bash -c "$stage"
fi
