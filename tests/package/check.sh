#!/usr/bin/env bash
# Builds the Debian package and checks it without installing it: lintian finds nothing beyond
# the findings the README explains, the file list is exactly the one expected (the pages as
# built, nothing missing, nothing stray), files have the modes they need, and Depends carries
# the run-time pieces the libraries alone do not name.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
BUILD=${BUILD:-build}
case $BUILD in /*) ;; *) BUILD=$root/$BUILD ;; esac
version=$(tr -d '[:space:]' <VERSION)
deb=$BUILD/voxlet_${version}_amd64.deb
failed=0
fail() { echo "not ok - $*"; failed=1; }
ok() { echo "ok - $*"; }

BUILD=$BUILD scripts/package.sh

# Lintian's findings, less the ones tests/package/lintian-expected lists (each explained in the
# README's Install section).
findings=$(lintian --no-tag-display-limit --display-level '>=warning' "$deb" 2>&1 \
  | grep -E '^[EW]: ' | sed -E 's/^[EW]: voxlet( [a-z]+)?: //' | LC_ALL=C sort -u || true)
unexpected=$(comm -23 <(printf '%s\n' "$findings" | sed '/^$/d') \
  <(grep -v '^#' tests/package/lintian-expected | sed '/^$/d' | LC_ALL=C sort -u))
if [ -z "$unexpected" ]; then ok "lintian: no findings beyond the explained ones"
else fail "lintian:"; printf '    %s\n' "$unexpected"; fi

# The file list: the fixed files, plus every file of the built pages under /usr/share/voxlet/console.
expected=$( {
  grep -v '^#' tests/package/files | sed '/^$/d'
  (cd console/dist && find . -type f -printf '/usr/share/voxlet/console/%P\n')
} | LC_ALL=C sort)
actual=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./|/|' | LC_ALL=C sort)
if [ "$expected" = "$actual" ]; then ok "file list"
else fail "file list (< expected, > in the package):"; diff <(echo "$expected") <(echo "$actual") | grep '^[<>]' | head -40; fi

# Every file belongs to root, the programs are executable, nothing is writable by others.
listing=$(dpkg-deb --contents "$deb")
bad_owner=$(awk '$2 != "root/root"' <<<"$listing")
[ -z "$bad_owner" ] && ok "every file owned by root" || fail "files not owned by root: $bad_owner"
for program in voxlet voxlet-service; do
  grep -qE "^-rwxr-xr-x .* \./usr/bin/$program$" <<<"$listing" && ok "/usr/bin/$program is executable" \
    || fail "/usr/bin/$program is not 0755"
done
writable=$(awk '$1 ~ /^.{8}w/' <<<"$listing")
[ -z "$writable" ] && ok "nothing writable by others" || fail "writable by others: $writable"

# Depends: the libraries found by dpkg-shlibdeps and the run-time pieces.
depends=$(dpkg-deb --field "$deb" Depends)
# libgtk-layer-shell0, libwayland-client0 and libxkbcommon0 are the Wayland layer's.
for need in libwebkit2gtk-4.1-0 libgtk-layer-shell0 libwayland-client0 libxkbcommon0 libpocketsphinx3 gstreamer1.0-pulseaudio pocketsphinx-en-us fonts-lohit-deva fonts-droid-fallback wamerican; do
  grep -qE "(^|, )$need( |,|$)" <<<"$depends" && ok "Depends names $need" || fail "Depends lacks $need: $depends"
done
# The desktop portal gives the chord and the keys on KDE Plasma's Wayland session.
recommends=$(dpkg-deb --field "$deb" Recommends)
grep -qE "(^|, )xdg-desktop-portal( |,|$)" <<<"$recommends" && ok "Recommends names xdg-desktop-portal" \
  || fail "Recommends lacks xdg-desktop-portal: $recommends"

# The desktop entry handles voxlet:// links and passes the link on; the user unit listens where
# the pages look for the service.
entry=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/applications/com.northpier.voxlet.desktop)
grep -qx 'MimeType=x-scheme-handler/voxlet;' <<<"$entry" && grep -qx 'Exec=voxlet %u' <<<"$entry" \
  && ok "desktop entry handles voxlet:// links" || fail "desktop entry: $entry"
unit=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/lib/systemd/user/voxlet-service.service)
grep -q '^ExecStart=/usr/bin/voxlet-service --listen=127.0.0.1:8787$' <<<"$unit" \
  && ok "user unit runs the service on 127.0.0.1:8787" || fail "user unit: $unit"

# The Shell extension as the host carries it, for the GNOME Shell versions it is written for.
extension=usr/share/gnome-shell/extensions/voxlet@northpier.com
for f in metadata.json extension.js; do
  cmp -s <(dpkg-deb --fsys-tarfile "$deb" | tar -xO "./$extension/$f") "host/platform/wayland/gnome-extension/voxlet@northpier.com/$f" \
    && ok "GNOME Shell extension: $f as built" || fail "GNOME Shell extension: $f differs from the source"
done
dpkg-deb --fsys-tarfile "$deb" | tar -xO "./$extension/metadata.json" | jq -e '.uuid == "voxlet@northpier.com" and .["shell-version"] == ["43", "44"]' >/dev/null \
  && ok "GNOME Shell extension: for GNOME Shell 43 and 44" || fail "GNOME Shell extension: metadata.json names other versions"

exit $failed
