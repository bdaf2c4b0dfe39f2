#!/usr/bin/env bash
# Makes the user's Debian package once from a built folder and checks it as apt and dpkg see it:
# its control fields, its files (the release planner with its manifest, desktop entry, software-centre
# entry, icons, manual pages and Debian documents; no QA build, no test program), that each manual
# page lists its program's --help, and lintian's verdict where lintian is installed.
# package.sh <build folder> <application id> <version>
set -euo pipefail
build=$1 id=$2 version=$3

scratch=$(mktemp -d /tmp/divavozaz-package-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "package: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 \
    || { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
debs=("$scratch"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one package, found ${debs[*]}"
deb=${debs[0]}

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = divavozaz ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture: $(field Architecture)"
[[ $(field Maintainer) =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer: $(field Maintainer)"
[ -n "$(field Section)" ] && [ "$(field Priority)" = optional ] || fail "Section or Priority missing"
depends=$(field Depends)
# From dpkg-shlibdeps: the libraries the planner links, each with a version floor.
for library in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6dbus6 libqt6network6 libcanberra0; do
    [[ ", $depends," == *", $library (>= "*")"* ]] || fail "Depends lacks $library: $depends"
done
# Named by hand: what it loads or reads by name at run time.
for package in qt6-qpa-plugins qt6-translations-l10n sound-theme-freedesktop; do
    [[ ", $depends," == *", $package,"* ]] || fail "Depends lacks $package: $depends"
done
[[ $(field Recommends) == *qt6-wayland* ]] || fail "Recommends lacks qt6-wayland"

dpkg-deb --contents "$deb" | awk '{ print $6 }' | sed 's|^\./|/|' | grep -v '/$' | sort >"$scratch/files"
expected=(
    /usr/bin/divavozaz
    /usr/share/divavozaz/Info.json
    "/usr/share/applications/$id.desktop"
    "/usr/share/metainfo/$id.metainfo.xml"
    "/usr/share/icons/hicolor/scalable/apps/$id.svg"
    /usr/share/doc/divavozaz/copyright
    /usr/share/doc/divavozaz/changelog.gz
    /usr/share/man/man1/divavozaz.1.gz
    /usr/share/man/man1/divavozaz-mcp.1.gz
)
for size in 16 22 24 32 48 64 128 256; do
    expected+=("/usr/share/icons/hicolor/${size}x${size}/apps/$id.png")
done
for file in "${expected[@]}"; do
    grep -qxF "$file" "$scratch/files" || fail "missing $file"
done
if grep -v '^/usr/' "$scratch/files"; then fail "files outside /usr"; fi
if grep -E 'divavozaz-qa|cloud-double|_tests$|/bench|render_icon|\.resources/' "$scratch/files"; then
    fail "the package holds a QA or test program"
fi
# Every program in the package runs from it: none is linked to a build folder.
dpkg-deb --extract "$deb" "$scratch/root"
for program in "$scratch"/root/usr/bin/*; do
    if readelf -d "$program" | grep -E 'R(UN)?PATH'; then fail "$program keeps a library path"; fi
done
grep -q "\"CFBundleIdentifier\": \"$id\"" "$scratch/root/usr/share/divavozaz/Info.json" \
    || fail "the manifest does not name $id"
# The user's planner: cloud features and the browser sign-in on, with the address the user gives,
# and the desktop entry that hands the sign-in's callback back.
for setting in DivavOzazCloudEnabled DivavOzazBrowserLogin DivavOzazServiceAddressSetting; do
    grep -q "\"$setting\": true" "$scratch/root/usr/share/divavozaz/Info.json" \
        || fail "the packaged planner's manifest does not set $setting"
done
grep -qx 'MimeType=x-scheme-handler/divavozaz-auth-staging;' "$scratch/root/usr/share/applications/$id.desktop" \
    || fail "the packaged desktop entry takes no sign-in callback"
# Debian's hardening: relocations bound at start-up and read-only, fortified libc calls, the stack
# protector.
for program in "$scratch"/root/usr/bin/*; do
    readelf -d "$program" | grep -q 'FLAGS.*BIND_NOW' || fail "$program is not linked with -z now"
    readelf -lW "$program" | grep -q GNU_RELRO || fail "$program is not linked with -z relro"
    symbols=$(readelf --dyn-syms -W "$program")
    grep -qE ' UND __[a-z]+_chk@' <<<"$symbols" || fail "$program calls no fortified function"
    grep -q ' UND __stack_chk_fail@' <<<"$symbols" || fail "$program has no stack protector"
done
# Each manual page holds its program's --help as the program gives it, verbatim between .nf and .fi.
for program in divavozaz divavozaz-mcp; do
    zcat "$scratch/root/usr/share/man/man1/$program.1.gz" \
        | sed -n '/^\.nf$/,/^\.fi$/p' | sed '1d;$d' | sed 's/^\\&//; s/\\e/\\/g' >"$scratch/$program.page"
    "$build/bin/$program" --help | sed "s|$build/bin/$program|$program|g" >"$scratch/$program.help"
    diff -u "$scratch/$program.help" "$scratch/$program.page" >&2 \
        || fail "the manual page of $program is not its --help"
done

if command -v lintian >/dev/null; then
    status=0
    lintian --fail-on error --display-info "$deb" >"$scratch/lintian.log" 2>&1 || status=$?
    grep -v 'running with root privileges' "$scratch/lintian.log" || true
    [ $status -eq 0 ] || fail "lintian reports errors"
    # Below errors, what a packager is asked for: manual pages that read cleanly, Debian's hardening,
    # a desktop entry and a software-centre entry without complaint. Lintian counts no memcpy among
    # the fortified calls, so a program whose other calls all have sizes the compiler proved safe is
    # reported unfortified: that tag is checked below, on the symbols.
    if grep -E ': (no-manual-page|manpage-|groff-message|hardening-|desktop-|appstream-metadata-)' "$scratch/lintian.log" \
        | grep -v ': hardening-no-fortify-functions '; then
        fail "lintian reports the tags above"
    fi
else
    echo "package: lintian is not installed; its check was left out"
fi
