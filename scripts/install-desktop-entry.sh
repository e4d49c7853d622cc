#!/usr/bin/env bash
# Registers Voxlet for this user: a desktop entry that handles voxlet:// links (the browser hands
# the sign-in code back through them) and the icons. Safe to run again; `make install` and
# `make run` call it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-build}
case $BUILD in /*) ;; *) BUILD=$root/$BUILD ;; esac
binary=$BUILD/voxlet
data=${XDG_DATA_HOME:-$HOME/.local/share}
entry=$data/applications/com.northpier.voxlet.desktop

[ -x "$binary" ] || { echo "install-desktop-entry: $binary is not built yet" >&2; exit 1; }

for size in 16 22 24 32 48 64 128 256; do
  mkdir -p "$data/icons/hicolor/${size}x${size}/apps"
  cp "$root/icons/voxlet-$size.png" "$data/icons/hicolor/${size}x${size}/apps/com.northpier.voxlet.png"
done
mkdir -p "$data/icons/hicolor/scalable/apps"
cp "$root/icons/voxlet.svg" "$data/icons/hicolor/scalable/apps/com.northpier.voxlet.svg"

# Exec arguments are quoted as the desktop entry format asks: inside double quotes ", ` and $
# get a backslash and a backslash becomes two, and every backslash is then doubled again because
# the value itself is an escaped string.
quoted=$(printf '%s' "$binary" | sed -e 's/\\/\\\\\\\\/g' -e 's/["`$]/\\\\&/g')
mkdir -p "$(dirname "$entry")"
cat >"$entry.tmp" <<ENTRY
[Desktop Entry]
Type=Application
Name=Voxlet
Comment=Voxlet - system-wide voice dictation
Exec="$quoted" %u
Icon=com.northpier.voxlet
Terminal=false
Categories=Utility;Accessibility;
MimeType=x-scheme-handler/voxlet;
StartupWMClass=Voxlet
ENTRY
mv "$entry.tmp" "$entry"

command -v update-desktop-database >/dev/null && update-desktop-database -q "$data/applications" 2>/dev/null || true
if command -v xdg-mime >/dev/null; then
  xdg-mime default com.northpier.voxlet.desktop x-scheme-handler/voxlet
fi
echo "install-desktop-entry: voxlet:// links now open $binary ($entry)"
