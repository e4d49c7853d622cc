#!/usr/bin/env bash
# The command line's own options: --version prints the release from the VERSION file and
# --help the usage; both leave with 0 before any window exists, with no copy running and with
# one running (which they never reach: it gets no link and shows nothing).
source "$VOXLET_ROOT/tests/host/lib.sh"
vx_setup
release=$(cat "$VOXLET_ROOT/VERSION")

check_options() {
  local out
  out=$(timeout 30 "$BUILD/voxlet" --version 'voxlet://auth?code=from-version') || vx_fail "--version left with $?"
  [ "$out" = "voxlet $release" ] || vx_fail "--version printed: $out"
  out=$(timeout 30 "$BUILD/voxlet" --help 'voxlet://auth?code=from-help') || vx_fail "--help left with $?"
  grep -q '^Usage:' <<<"$out" && grep -q -- '--version' <<<"$out" && grep -q 'voxlet://LINK' <<<"$out" \
    || vx_fail "--help printed: $out"
}

check_options
[ -z "$(pgrep -f "^$BUILD/voxlet( |\$)" || true)" ] || vx_fail "an option started the program"

export VX_QUIET_CONSOLE=1
vx_start_voxlet
check_options
# A plain second launch with a link comes after the options' launches; had either reached the
# running copy, its link would have arrived first.
timeout 60 "$BUILD/voxlet" 'voxlet://auth?code=after' || vx_fail "the second launch failed"
vx_wait 30 vx_has 'r.window === "main" && r.event === "deep-link://new-url"' || vx_fail "the second launch's link did not arrive"
links=$(vx_count 'r.window === "main" && r.event === "deep-link://new-url"')
[ "$links" = 1 ] || vx_fail "the running copy got $links links: $(grep deep-link "$VX_OBSERVE")"
vx_has 'r.event === "deep-link://new-url" && r.payload[0] === "voxlet://auth?code=after"' || vx_fail "wrong link: $(grep deep-link "$VX_OBSERVE")"
kill -0 "$VX_PID" || vx_fail "the running copy ended"
