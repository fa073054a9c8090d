#!/usr/bin/env bash
# Fetches the two source photographs of the sample photos from Debian's KDE Plasma wallpaper
# package (LGPL-3 per the wallpapers' own metadata, GPL-2+ per Debian's copyright file) into
# .deps/sample-photos. The build scales them and makes their 4x images. Runs only once.
set -euo pipefail
dest="$ROOT/.deps/sample-photos"
[ -s "$dest/bridge.jpg" ] && [ -s "$dest/lamp.jpg" ] && exit 0

package=plasma-workspace-wallpapers
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "setup: fetching the sample photos' sources ($package)"
if ! (cd "$work" && apt-get download -q "$package" >/dev/null 2>&1); then
    sudo_cmd=""
    [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
    $sudo_cmd apt-get update -q
    (cd "$work" && apt-get download -q "$package")
fi
dpkg-deb -x "$work"/${package}_*.deb "$work/tree"
wallpapers="$work/tree/usr/share/wallpapers"

mkdir -p "$dest"
# A building's facade for the architecture sample, a lake at dusk for the low-light one.
cp "$wallpapers/Grey/contents/images/1280x800.jpg" "$dest/bridge.jpg.part"
cp "$wallpapers/DarkestHour/contents/images/1280x800.jpg" "$dest/lamp.jpg.part"
cp "$wallpapers/Grey/metadata.json" "$dest/bridge-metadata.json"
cp "$wallpapers/DarkestHour/metadata.json" "$dest/lamp-metadata.json"
cp "$work/tree/usr/share/doc/$package/copyright" "$dest/copyright"
mv "$dest/bridge.jpg.part" "$dest/bridge.jpg"
mv "$dest/lamp.jpg.part" "$dest/lamp.jpg"
