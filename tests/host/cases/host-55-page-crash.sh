#!/usr/bin/env bash
# A web process that dies takes the console and the pill with it: both pages load again by
# themselves and the chord reaches them as before. A page whose process keeps dying is loaded
# again at most three times a minute, then left with a log line, so it cannot loop.
source "$VOXLET_ROOT/tests/host/lib.sh"
vx_setup
export VX_QUIET_CONSOLE=1

ready() { vx_count "r.kind === 'report' && r.data === 'ready' && r.window === '$1'"; }
seen() { vx_count "r.kind === 'observe' && r.window === '$1' && r.event === '$2'"; }
# Kills the pages' web processes: one at first, one a page once they have been loaded again.
crash() {
  local processes; processes=$(pgrep -P "$VX_PID" -f WebKitWebProcess | tr '\n' ' ')
  [ -n "$processes" ] || vx_fail "no web process under voxlet"
  # shellcheck disable=SC2086
  kill -9 $processes
  vx_wait 30 bash -c "for p in $processes; do ! kill -0 \$p 2>/dev/null || exit 1; done" \
    || vx_fail "the web processes $processes did not end"
}
loaded() { [ "$(ready main)" -ge "$1" ] && [ "$(ready overlay)" -ge "$1" ]; }

vx_start_voxlet
vx_start_pad Notes

for round in 2 3 4; do
  crash
  vx_wait 60 loaded "$round" || vx_fail "after crash $((round - 1)) the pages loaded main $(ready main), overlay $(ready overlay) times"
done
[ "$(grep -c "the main page's web process crashed; loading the page again" "$VX_TMP/voxlet.log")" = 3 ] \
  || vx_fail "the log: $(cat "$VX_TMP/voxlet.log")"

# The chord reaches the reloaded pages.
xdotool key ctrl+shift+space
vx_until 30 'test "$(seen main ptt-release)" -ge 1 && test "$(seen overlay ptt-release)" -ge 1' \
  || vx_fail "the chord did not reach the reloaded pages: main $(seen main ptt-press), overlay $(seen overlay ptt-press)"

# The fourth end within the minute: the pages are not loaded again.
crash
vx_wait 30 grep -q "the main page's web process crashed; not loading the page again" "$VX_TMP/voxlet.log" \
  || vx_fail "no log line for the page left after its fourth crash: $(cat "$VX_TMP/voxlet.log")"
[ "$(ready main)" = 4 ] || vx_fail "main loaded $(ready main) times"
kill -0 "$VX_PID" || vx_fail "voxlet ended"
echo "page crash: console and pill loaded again three times, the chord reached them, the fourth crash left them"
