#!/usr/bin/env bash
# Installs every Debian package and npm module Voxlet needs to build, run and test.
# Safe to run again: apt only installs what is missing, npm ci only runs when the lock changed.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

APT_PACKAGES=(
  # build
  build-essential cmake pkg-config clang libclang-rt-14-dev brotli clang-format clang-tidy-19
  libwebkit2gtk-4.1-dev libgtk-3-dev libayatana-appindicator3-dev
  libx11-dev libxtst-dev libxres-dev libatspi2.0-dev libbrotli-dev
  nlohmann-json3-dev libcpp-httplib-dev libcurl4-openssl-dev libssl-dev
  libsqlite3-dev libpq-dev libjwt-dev
  # the Wayland layer: the Wayland client library, xkbcommon for keymaps, gtk-layer-shell
  libwayland-dev libxkbcommon-dev libgtk-layer-shell-dev
  # the service: Boost 1.81's Beast and Asio for its HTTP layer, ICU for case mapping and word boundaries
  libboost1.81-dev libicu-dev
  pocketsphinx libpocketsphinx-dev libsphinxbase-dev pocketsphinx-en-us pocketsphinx-testdata
  # the English word list the service asks before the console learns a word ("said" is no name)
  wamerican
  # pronunciations for the users' own words: flite's CMU lexicon and letter-to-sound rules (libflite1 at run time)
  flite1-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # run: microphone capture in the web view goes through GStreamer and PulseAudio
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-pulseaudio
  # test and bench tools
  xvfb xauth xdotool x11-utils x11-xkb-utils dbus dbus-x11 at-spi2-core openbox xcompmgr imagemagick xclip
  # flite speaks the spoken-command recordings of the service tests and the speech bench
  flite
  chromium espeak-ng sox pulseaudio pulseaudio-utils postgresql wrk
  # the scale-out bench: three service instances behind a real load balancer
  nginx
  # the speech bench's real recordings: sphinxtrain's test sentence (pocketsphinx-testdata has the rest)
  sphinxtrain
  # real terminals the paste is tested in: xterm (Shift+Insert) and sakura (VTE, Ctrl+Shift+V)
  xterm sakura
  # the Wayland cases: headless sway (and foot, a native terminal), weston for a compositor that
  # offers nothing, grim for screenshots, wl-clipboard to read and set the clipboard, jq for sway's
  # answers, xwayland for an X11 program under sway
  sway foot weston grim wl-clipboard jq xwayland
  # the KDE Plasma cases: headless KWin, the desktop portal with its KDE backend (the chord and the
  # keys there), and Qt's Wayland platform, without which that backend does not start
  kwin-wayland xdg-desktop-portal xdg-desktop-portal-kde qtwayland5
  # GNOME Shell 43 headless (--headless --virtual-monitor), with Voxlet's Shell extension
  gnome-shell
  # page screenshots: the timing line's stopwatch needs an emoji font in headless Chromium
  fonts-noto-color-emoji
  # the dictation languages' own names in their scripts (Latin, Cyrillic, Greek and Arabic in DejaVu,
  # Devanagari, Thai, and Chinese and Japanese ideographs); the Debian package depends on them too
  fonts-dejavu-core fonts-lohit-deva fonts-tlwg-loma-otf fonts-droid-fallback
  python3-gi gir1.2-gtk-3.0 gir1.2-atspi-2.0 xdg-utils
  # the Debian package: its checks, and the clean Debian root of tests/package/clean-root.sh
  dpkg-dev fakeroot lintian debootstrap desktop-file-utils
)

if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Node.js and npm: the machine may carry its own; only fall back to Debian's when there is none.
command -v node >/dev/null && command -v npm >/dev/null || missing+=(nodejs npm)
if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get -o DPkg::Lock::Timeout=900 update -qq
  $SUDO apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"
fi

# The console's modules, from the lock file.
cd "$here/console"
stamp=node_modules/.voxlet-lock-stamp
if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
  npm ci --no-audit --no-fund
  cp package-lock.json "$stamp"
fi
