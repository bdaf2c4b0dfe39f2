#!/usr/bin/env bash
# scripts/install-deps as scripts/run calls it (--run) and as scripts/test does: the packages each asks
# dpkg about, and that the run path never goes near Node or npm. dpkg-query (answering "installed"),
# apt-get, node and npm are stand-ins that log their calls.
# install-deps.sh <source folder>
set -euo pipefail
root=$1
scratch=$(mktemp -d /tmp/divavozaz-deps-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "install-deps: $*" >&2; exit 1; }

mkdir "$scratch/bin"
cat >"$scratch/bin/dpkg-query" <<'STUB'
#!/bin/sh
for argument; do package=$argument; done
echo "$package" >>"$STUB_LOG/queried"
printf 'install ok installed'
STUB
for tool in apt-get node npm sudo; do
    printf '#!/bin/sh\necho "%s $*" >>"$STUB_LOG/called"\n' "$tool" >"$scratch/bin/$tool"
done
chmod +x "$scratch"/bin/*

run() {
    local log=$scratch/$1
    shift
    mkdir "$log"
    : >"$log/queried"
    : >"$log/called"
    PATH="$scratch/bin:$PATH" STUB_LOG="$log" "$root/scripts/install-deps" "$@" >"$log/out" 2>&1 \
        || { cat "$log/out" >&2; fail "install-deps $* failed"; }
}
run run --run
run all

for package in cmake g++ qt6-base-dev libsimdjson-dev libboost-dev libsodium-dev libpq-dev dpkg-dev qt6-qpa-plugins qt6-translations-l10n \
    sound-theme-freedesktop fonts-lxgw-wenkai; do
    grep -qx "$package" "$scratch/run/queried" || fail "--run does not install $package"
done
for package in libgtest-dev libbenchmark-dev clang xvfb pulseaudio socat weston lintian postgresql nodejs npm; do
    if grep -qx "$package" "$scratch/run/queried"; then fail "--run installs $package, which only the tests need"; fi
    grep -qx "$package" "$scratch/all/queried" || [[ $package == nodejs || $package == npm ]] \
        || fail "install-deps does not install $package"
done
if [ -s "$scratch/run/called" ]; then
    fail "--run, with everything installed, called: $(cat "$scratch/run/called")"
fi
[ ! -s "$scratch/run/out" ] || fail "--run, with everything installed, printed: $(cat "$scratch/run/out")"
# Everything --run asks for, the full run asks for too.
sort -u "$scratch/run/queried" >"$scratch/run.sorted"
sort -u "$scratch/all/queried" >"$scratch/all.sorted"
[ -z "$(comm -23 "$scratch/run.sorted" "$scratch/all.sorted")" ] || fail "--run installs what the full run does not"
if "$root/scripts/install-deps" --bogus 2>/dev/null; then fail "an unknown option is accepted"; fi
echo "install-deps: --run asks for $(wc -l <"$scratch/run.sorted") packages of $(wc -l <"$scratch/all.sorted")"
