#!/usr/bin/env bash
# The installed desktop entry makes the system hand voxlet:// links to the program: opening one
# with the desktop's opener reaches the running console as deep-link://new-url.
source "$VOXLET_ROOT/tests/host/lib.sh"
vx_setup
BUILD=$BUILD "$VOXLET_ROOT/scripts/install-desktop-entry.sh" >"$VX_TMP/install.log" 2>&1 || vx_fail "install failed: $(cat "$VX_TMP/install.log")"
entry=$XDG_DATA_HOME/applications/com.northpier.voxlet.desktop
grep -q '^MimeType=x-scheme-handler/voxlet;$' "$entry" || vx_fail "no scheme handler in $entry"
desktop-file-validate "$entry" 2>/dev/null || ! command -v desktop-file-validate >/dev/null || vx_fail "invalid entry"
[ "$(XDG_DATA_DIRS=$XDG_DATA_HOME:/usr/share xdg-mime query default x-scheme-handler/voxlet)" = com.northpier.voxlet.desktop ] \
  || vx_fail "not the default handler for voxlet://"

vx_start_voxlet
timeout 60 gio open 'voxlet://auth?code=from-browser' || vx_fail "gio open failed"
vx_wait 60 vx_has 'r.window === "main" && r.event === "deep-link://new-url" && r.payload.length === 1 && r.payload[0] === "voxlet://auth?code=from-browser"' \
  || vx_fail "the link did not reach the page"
