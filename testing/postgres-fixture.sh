#!/usr/bin/env bash
# One throwaway PostgreSQL server for a whole ctest run, shared by the test programs that need one:
# postgres-fixture.sh start|stop <folder>. "start" runs initdb and pg_ctl from Debian's package (as an
# unprivileged user when run as root) on a free loopback port with a password of its own, and writes
# <folder>/server with the binaries' folder, the port and the password for the tests to read; "stop"
# stops it and removes the folder. Without an installed PostgreSQL, "start" leaves nothing, and the
# tests skip as they would alone.
set -euo pipefail
action=$1 folder=$2
binaries=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1 || true)
as_owner() {
    if [ "$(id -u)" -eq 0 ]; then runuser -u nobody -- "$@"; else "$@"; fi
}
case $action in
    start)
        rm -rf "$folder"
        [ -n "$binaries" ] && [ -x "$binaries/initdb" ] || { echo "postgres-fixture: no PostgreSQL installed"; exit 0; }
        mkdir -p "$folder"
        chmod 0755 "$folder"
        password=$(head -c 18 /dev/urandom | base64 | tr '+/' '-_')
        printf '%s\n' "$password" >"$folder/password"
        if [ "$(id -u)" -eq 0 ]; then chown -R nobody:nogroup "$folder"; fi
        chmod 0600 "$folder/password"
        as_owner "$binaries/initdb" -D "$folder/data" -U divavozaz --pwfile="$folder/password" -A scram-sha-256 \
            -E UTF8 --locale=C --no-sync >"$folder/initdb.log" 2>&1 || { cat "$folder/initdb.log" >&2; exit 1; }
        for attempt in 1 2 3 4 5; do
            port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
            if as_owner "$binaries/pg_ctl" -D "$folder/data" -l "$folder/server.log" -w -t 120 \
                -o "-p $port -c listen_addresses=127.0.0.1 -c unix_socket_directories=$folder -c fsync=off -c max_connections=300" \
                start >/dev/null 2>&1; then
                printf '%s\n%s\n%s\n' "$binaries" "$port" "$password" >"$folder/server.tmp"
                chmod 0600 "$folder/server.tmp"
                mv "$folder/server.tmp" "$folder/server"
                echo "postgres-fixture: PostgreSQL on 127.0.0.1:$port"
                exit 0
            fi
        done
        cat "$folder/server.log" >&2
        exit 1
        ;;
    stop)
        if [ -d "$folder/data" ] && [ -n "$binaries" ]; then
            as_owner "$binaries/pg_ctl" -D "$folder/data" -m immediate -w stop >/dev/null 2>&1 || true
        fi
        rm -rf "$folder"
        ;;
    *)
        echo "usage: postgres-fixture.sh start|stop <folder>" >&2
        exit 2
        ;;
esac
