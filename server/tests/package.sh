#!/usr/bin/env bash
# Makes the service's Debian package from a built folder and checks it as apt, dpkg and systemd see it:
# its control fields and files, the hardening of its program, that its manual page is its --help,
# lintian's verdict, the unit's validity; then installs it, runs the installed program as the unit
# would (its state folder from $STATE_DIRECTORY), and purges it, leaving nothing behind.
# package.sh <build folder> <version>
set -euo pipefail
build=$1 version=$2

scratch=$(mktemp -d /tmp/divavozaz-server-package-XXXXXX)
installed=false
cleanup() {
    if $installed; then dpkg --purge divavozaz-server >/dev/null 2>&1 || true; fi
    [ -z "${server_pid:-}" ] || kill "$server_pid" 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "package: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackServerConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 \
    || { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
debs=("$scratch"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one package, found ${debs[*]}"
deb=${debs[0]}

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = divavozaz-server ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture: $(field Architecture)"
depends=$(field Depends)
for library in libc6 libstdc++6 libsodium23 libsqlite3-0 libpq5 libssl3; do
    [[ ", $depends," == *", $library (>= "*")"* ]] || fail "Depends lacks $library: $depends"
done
# Nothing of the desktop: the service needs no display, sound or fonts.
if [[ $depends =~ libqt6(gui|widgets)|canberra|fonts- ]]; then fail "Depends names desktop packages: $depends"; fi

dpkg-deb --contents "$deb" | awk '{ print $6 }' | sed 's|^\./|/|' | grep -v '/$' | sort >"$scratch/files"
expected=(
    /usr/bin/divavozaz-server
    /lib/systemd/system/divavozaz-server.service
    /usr/share/man/man1/divavozaz-server.1.gz
    /usr/share/doc/divavozaz-server/copyright
    /usr/share/doc/divavozaz-server/changelog.gz
    /usr/share/doc/divavozaz-server/service.md
)
for file in "${expected[@]}"; do
    grep -qxF "$file" "$scratch/files" || fail "missing $file"
done
[ "$(wc -l <"$scratch/files")" -eq ${#expected[@]} ] || fail "unexpected files: $(cat "$scratch/files")"

dpkg-deb --extract "$deb" "$scratch/root"
program=$scratch/root/usr/bin/divavozaz-server
if readelf -d "$program" | grep -E 'R(UN)?PATH'; then fail "the program keeps a library path"; fi
# Whole outputs first: grep -q ending early would fail the pipe.
dynamic=$(readelf -d "$program") segments=$(readelf -lW "$program") symbols=$(readelf --dyn-syms -W "$program")
grep -q 'FLAGS.*BIND_NOW' <<<"$dynamic" || fail "not linked with -z now"
grep -q GNU_RELRO <<<"$segments" || fail "not linked with -z relro"
grep -q ' UND __stack_chk_fail@' <<<"$symbols" || fail "no stack protector"
grep -qE ' UND __[a-z]+_chk@' <<<"$symbols" || fail "no fortified function"

zcat "$scratch/root/usr/share/man/man1/divavozaz-server.1.gz" \
    | sed -n '/^\.nf$/,/^\.fi$/p' | sed '1d;$d' | sed 's/^\\&//; s/\\e/\\/g' >"$scratch/page"
"$build/bin/divavozaz-server" --help >"$scratch/help"
diff -u "$scratch/help" "$scratch/page" >&2 || fail "the manual page is not the program's --help"

unit=$scratch/root/lib/systemd/system/divavozaz-server.service
for setting in DynamicUser=yes StateDirectory=divavozaz-server ProtectSystem=strict NoNewPrivileges=yes \
    'RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6'; do
    grep -qxF "$setting" "$unit" || fail "the unit lacks $setting"
done
if command -v systemd-analyze >/dev/null; then
    # Before the install, the program and its manual page are not where the unit names them yet.
    systemd-analyze verify "$unit" >"$scratch/verify.log" 2>&1 || true
    if grep -vE "divavozaz-server is not executable|man divavozaz-server\(1\)" "$scratch/verify.log" | grep -q .; then
        cat "$scratch/verify.log" >&2
        fail "systemd-analyze finds fault with the unit"
    fi
fi

if command -v lintian >/dev/null; then
    status=0
    lintian --fail-on error,warning --display-info "$deb" >"$scratch/lintian.log" 2>&1 || status=$?
    grep -v 'running with root privileges' "$scratch/lintian.log" || true
    [ $status -eq 0 ] || fail "lintian reports errors or warnings"
fi

# Installed, the program runs as the unit starts it: its data in $STATE_DIRECTORY, its address first.
[ "$(id -u)" -eq 0 ] || { echo "package: not root; the install and purge were left out"; exit 0; }
if dpkg-query -W -f='${Status}' divavozaz-server 2>/dev/null | grep -q 'install ok installed'; then
    fail "divavozaz-server is installed on this machine already; the install check would replace it"
fi
dpkg --install "$deb" >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log" >&2; fail "dpkg --install failed"; }
installed=true
mkdir -m 0700 "$scratch/state"
printf 'a long password\n' | STATE_DIRECTORY=$scratch/state /usr/bin/divavozaz-server user add alice 2>/dev/null \
    || fail "the installed program cannot add an account"
[ -f "$scratch/state/service.sqlite3" ] || fail "the account is not in \$STATE_DIRECTORY"
mkfifo "$scratch/address"
STATE_DIRECTORY=$scratch/state DIVAVOZAZ_SERVER_LISTEN=127.0.0.1:0 /usr/bin/divavozaz-server serve \
    >"$scratch/address" 2>"$scratch/serve.log" &
server_pid=$!
read -r -t 60 base <"$scratch/address" || fail "the installed service printed no address: $(cat "$scratch/serve.log")"
[[ $base == http://127.0.0.1:*/v1/ ]] || fail "address: $base"
kill -TERM "$server_pid"
wait "$server_pid" || fail "the installed service did not stop cleanly"
server_pid=
grep -q 'divavozaz-server stopped' "$scratch/serve.log" || fail "no stop in the log"

dpkg --purge divavozaz-server >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log" >&2; fail "dpkg --purge failed"; }
installed=false
for file in "${expected[@]}"; do
    [ ! -e "$file" ] || fail "$file is left after the purge"
done
! dpkg-query -W divavozaz-server >/dev/null 2>&1 || fail "dpkg still knows the package"
echo "package: $(basename "$deb") checked, installed and purged"
