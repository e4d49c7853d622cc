#!/usr/bin/env bash
# Builds the Debian package $BUILD/voxlet_<version>_amd64.deb from the built tree (`make` first):
# the host's launcher and the service in /usr/bin, the host itself in /usr/lib/voxlet, the pages the service serves in /usr/share/voxlet/console,
# the desktop entry that handles voxlet:// links, the icons, the autostart entry and the systemd
# user unit. Depends comes from the binaries' shared libraries plus what they need at run time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
BUILD=${BUILD:-build}
case $BUILD in /*) ;; *) BUILD=$root/$BUILD ;; esac

version=$(tr -d '[:space:]' <VERSION)
# The address packages name as their maintainer; a release sets its own.
maintainer=${VOXLET_MAINTAINER:-Voxlet developers <voxlet@northpier.com>}
arch=amd64
deb=$BUILD/voxlet_${version}_${arch}.deb
stage=$BUILD/package
tree=$stage/root

for f in "$BUILD/voxlet" "$BUILD/libvoxlet-host.so" "$BUILD/voxlet-service" console/dist/index.html console/dist/app/index.html; do
  [ -e "$f" ] || { echo "package: $f is missing; run make first" >&2; exit 1; }
done

rm -rf "$stage"
mkdir -p "$tree/DEBIAN"
# The tree is made by this user but owned by root in the package (dpkg-deb --root-owner-group).
umask 022

install -D -m 755 "$BUILD/voxlet" "$tree/usr/bin/voxlet"
install -D -m 755 "$BUILD/voxlet-service" "$tree/usr/bin/voxlet-service"
# The launcher loads the host from ../lib/voxlet beside it: a private library, no other program links it.
install -D -m 644 "$BUILD/libvoxlet-host.so" "$tree/usr/lib/voxlet/libvoxlet-host.so"
# Debug information stays in the build tree; the package carries what runs.
strip --strip-unneeded --remove-section=.comment --remove-section=.note "$tree/usr/bin/voxlet" \
  "$tree/usr/bin/voxlet-service" "$tree/usr/lib/voxlet/libvoxlet-host.so"

# The service looks for its pages in ../share/voxlet/console next to its binary, and for the
# rules engine's word lists in ../share/voxlet/rules.
mkdir -p "$tree/usr/share/voxlet/console"
cp -R console/dist/. "$tree/usr/share/voxlet/console/"
for f in service/data/rules/*.txt; do
  install -D -m 644 "$f" "$tree/usr/share/voxlet/rules/$(basename "$f")"
done

install -D -m 644 packaging/com.northpier.voxlet.desktop "$tree/usr/share/applications/com.northpier.voxlet.desktop"
install -D -m 644 packaging/autostart.desktop "$tree/etc/xdg/autostart/com.northpier.voxlet.desktop"
install -D -m 644 packaging/voxlet-service.service "$tree/usr/lib/systemd/user/voxlet-service.service"
for size in 16 22 24 32 48 64 128 256; do
  install -D -m 644 "icons/voxlet-$size.png" "$tree/usr/share/icons/hicolor/${size}x${size}/apps/com.northpier.voxlet.png"
done
install -D -m 644 icons/voxlet.svg "$tree/usr/share/icons/hicolor/scalable/apps/com.northpier.voxlet.svg"
# GNOME Shell 43 and 44 load Voxlet's Shell extension from here once a user turns it on (the host
# does, at its first start on GNOME); the host then writes no copy of its own.
for f in host/platform/wayland/gnome-extension/voxlet@northpier.com/*; do
  install -D -m 644 "$f" "$tree/usr/share/gnome-shell/extensions/voxlet@northpier.com/$(basename "$f")"
done

# Manual pages from the programs' own help, so they never disagree with it.
mkdir -p "$tree/usr/share/man/man1"
{
  echo '.TH VOXLET-SERVICE 1 "" "voxlet '"$version"'" "User Commands"'
  echo '.SH NAME'
  echo 'voxlet-service \- speech recognition and clean-up service for Voxlet'
  echo '.SH DESCRIPTION'
  echo '.nf'
  "$BUILD/voxlet-service" --help | sed -e 's/\\/\\e/g' -e 's/^\./\\\&./'
  echo '.fi'
} | gzip -9n >"$tree/usr/share/man/man1/voxlet-service.1.gz"
{
  echo '.TH VOXLET 1 "" "voxlet '"$version"'" "User Commands"'
  echo '.SH NAME'
  echo 'voxlet \- system-wide voice dictation for the desktop'
  echo '.SH SYNOPSIS'
  echo '.B voxlet'
  echo '[\fIvoxlet://...\fR]'
  echo '.SH DESCRIPTION'
  echo 'Hold Ctrl+Shift+Space in any application, speak, and let go: the take is transcribed by the'
  echo 'Voxlet service on 127.0.0.1:8787, cleaned up and pasted into the application that had the focus.'
  echo 'Voxlet lives in the tray; "Open Voxlet" shows its console. A second launch hands its'
  echo 'arguments (such as a voxlet:// sign-in link) to the running copy.'
  echo '.SH SEE ALSO'
  echo '.BR voxlet-service (1)'
} | gzip -9n >"$tree/usr/share/man/man1/voxlet.1.gz"

doc=$tree/usr/share/doc/voxlet
mkdir -p "$doc"
{
  echo "voxlet ($version) unstable; urgency=medium"
  echo
  echo "  * Release $version."
  echo
  echo " -- $maintainer  $(date -R -u -d "@$(git log -1 --format=%ct 2>/dev/null || date +%s)")"
} | gzip -9n >"$doc/changelog.gz"
# The pages bundle these modules; each one's licence travels with the package.
{
  echo "Voxlet $version"
  echo
  echo "Copyright: the Voxlet developers. All rights reserved."
  echo
  echo "The pages in /usr/share/voxlet/console and inside /usr/lib/voxlet/libvoxlet-host.so include the"
  echo "following JavaScript modules and fonts, each under its own licence, reproduced below."
  (cd console && npm ls --omit=dev --all --parseable 2>/dev/null) | grep /node_modules/ | sort -u | while read -r dir; do
    name=$(node -p 'const p = require(process.argv[1] + "/package.json"); p.name + " " + p.version + " (" + (p.license || "see below") + ")"' "$dir")
    echo
    echo "--- $name"
    licence=$(find "$dir" -maxdepth 1 -iname 'licen[cs]e*' -type f | head -1)
    if [[ $name == *"(Apache-2.0)" ]]; then
      # Debian keeps the Apache licence's text once for every package.
      echo "Licensed under the Apache License, Version 2.0; on Debian systems its full text is in"
      echo "/usr/share/common-licenses/Apache-2.0."
    elif [ -n "$licence" ]; then cat "$licence"
    else echo "No licence file ships with this module; its package.json names the licence above."; fi
  done
} >"$doc/copyright"

size=$(du -sk --exclude=DEBIAN "$tree" | cut -f1)

# Depends: the libraries the binaries link against (dpkg-shlibdeps reads a control file from
# debian/ in the current folder), plus the pieces they need at run time: GStreamer's PulseAudio
# plugin for the microphone in the web view, PocketSphinx's US English model, the fonts that
# draw the dictation languages' names in their own scripts, and the English word list. Recommends:
# the desktop portal, through which a Wayland session of KDE Plasma gives the chord and the keys
# (Plasma itself brings the portal's KDE backend).
shlib_dir=$stage/shlibs
mkdir -p "$shlib_dir/debian"
printf 'Source: voxlet\n\nPackage: voxlet\nArchitecture: %s\n' "$arch" >"$shlib_dir/debian/control"
shlibs=$(cd "$shlib_dir" && dpkg-shlibdeps -O "$tree/usr/bin/voxlet" "$tree/usr/lib/voxlet/libvoxlet-host.so" "$tree/usr/bin/voxlet-service" 2>/dev/null \
  | sed -n 's/^shlibs:Depends=//p')
[ -n "$shlibs" ] || { echo "package: dpkg-shlibdeps found no libraries" >&2; exit 1; }
runtime="gstreamer1.0-pulseaudio, gstreamer1.0-plugins-good, pocketsphinx-en-us, fonts-dejavu-core, fonts-lohit-deva, fonts-tlwg-loma-otf, fonts-droid-fallback, wamerican"

cat >"$tree/DEBIAN/control" <<CONTROL
Package: voxlet
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $size
Depends: $shlibs, $runtime
Recommends: xdg-utils, xdg-desktop-portal
Section: sound
Priority: optional
Description: system-wide voice dictation for the desktop
 Hold Ctrl+Shift+Space in any application, speak and let go: Voxlet
 transcribes the take, tidies it with your own words, replacements and
 snippets, and pastes it into the application that had the focus.
 .
 The package holds the desktop program (voxlet), which starts at login, and
 a user service (voxlet-service) on 127.0.0.1:8787 with an offline English
 recogniser (PocketSphinx) and a rule-based clean-up. The service can use
 any OpenAI-compatible speech and chat engine instead.
CONTROL
echo /etc/xdg/autostart/com.northpier.voxlet.desktop >"$tree/DEBIAN/conffiles"
install -m 755 packaging/postinst "$tree/DEBIAN/postinst"
install -m 755 packaging/postrm "$tree/DEBIAN/postrm"
(cd "$tree" && find . -path ./DEBIAN -prune -o -type f -printf '%P\n' | LC_ALL=C sort | xargs -d '\n' md5sum) \
  >"$tree/DEBIAN/md5sums"

dpkg-deb --root-owner-group -Zxz --build "$tree" "$deb" >/dev/null
echo "package: $deb"
