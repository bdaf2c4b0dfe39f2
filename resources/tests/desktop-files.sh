#!/usr/bin/env bash
# The desktop entry and the software-centre entry as built: each passes its validator where the
# validator is installed, they name each other and the icon, and every icon size was rendered.
# desktop-files.sh <share folder> <application id> <version> <scheme handler ON|OFF> <icon size>...
set -euo pipefail
share=$1 id=$2 version=$3 scheme_handler=$4
shift 4
fail() { echo "desktop-files: $*" >&2; exit 1; }

entry="$share/applications/$id.desktop"
metainfo="$share/metainfo/$id.metainfo.xml"
grep -qx "Icon=$id" "$entry" || fail "the desktop entry does not name the icon $id"
grep -q "<id>$id</id>" "$metainfo" || fail "the metainfo's id is not $id"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" || fail "no launchable $id.desktop"
grep -q "<release version=\"$version\" date=\"[0-9-]*\"/>" "$metainfo" || fail "no release $version"
# Found by a search in Traditional Chinese or in English.
grep -q '^Keywords=.*提醒;.*reminder;' "$entry" || fail "the desktop entry lacks Keywords in Chinese and English"
# The staging sign-in's URL scheme, only where the browser sign-in against staging is built.
if [ "$scheme_handler" = ON ]; then
    grep -qx 'MimeType=x-scheme-handler/divavozaz-auth-staging;' "$entry" || fail "no handler of the sign-in scheme"
    grep -qx 'Exec=divavozaz %u' "$entry" || fail "the entry's Exec takes no URL"
elif grep -E '^MimeType=|%[uUfF]' "$entry"; then
    fail "a build without the browser sign-in registers a URL handler"
fi
# The software-centre entry names no address but the published homepage.
if grep -o 'https\?://[^<"]*' "$metainfo" | grep -vx 'https://divavozaz.app/'; then
    fail "the metainfo names an address that is not published"
fi
for size in "$@"; do
    [ -s "$share/icons/hicolor/${size}x${size}/apps/$id.png" ] || fail "no ${size}x$size icon"
done

validated=0
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$entry" || fail "desktop-file-validate refuses $entry"
    validated=$((validated + 1))
fi
if command -v appstreamcli >/dev/null; then
    appstreamcli validate --no-net "$metainfo" || fail "appstreamcli refuses $metainfo"
    validated=$((validated + 1))
fi
# Without either validator the check above is all there is: reported as skipped.
[ $validated -gt 0 ] || { echo "desktop-file-validate and appstreamcli are not installed"; exit 77; }
