#!/usr/bin/env bash
# Desktop host figures for the real build/voxlet under Xvfb:
#   start-up: process start -> chord held (median of 7 launches; goal <= 150 ms: the launcher
#             grabs it before it loads the host's libraries), process start -> the host's own
#             setup, and process start -> the console page's load event (the pages start
#             loading once the windows and the tray are in place)
#   press:    chord press -> ptt-press handled in the console page (median of 50 presses; goal <= 15 ms),
#             from the moment the key events were flushed to the X server, and the part of it
#             from the moment the host saw the key. The page's clock has millisecond steps.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${VOXLET_BENCH_INNER:-}" ]; then
  export VOXLET_BENCH_INNER=1
  exec timeout --kill-after=10 600 xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- "$0" "$@"
fi
BUILD=${BUILD:-build}
case $BUILD in /*) ;; *) BUILD=$root/$BUILD ;; esac
tmp=$(mktemp -d /tmp/voxlet-bench.XXXXXX)
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/.config XDG_DATA_HOME=$tmp/home/.local/share XDG_CACHE_HOME=$tmp/home/.cache
mkdir -p "$HOME"
# The figures are the host's own: no local service started beside it, and a tray host so the
# console starts hidden as it does on a desktop with a panel.
export VOXLET_TEST_NO_SERVICE_START=1
/usr/bin/python3 "$root/tests/host/fake_tray_watcher.py" "$tmp/tray.txt" >/dev/null 2>&1 & tray=$!
openbox >/dev/null 2>&1 & wm=$!
pid=
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; kill "$wm" "$tray" 2>/dev/null; wait 2>/dev/null; rm -rf "$tmp" 2>/dev/null || true; }
trap cleanup EXIT
sleep 0.5
echo "window.__voxlet.testReport('ready');" >"$tmp/ready.js"
# The console page's own trace of its load: when its navigation began (performance.timeOrigin),
# when the document had arrived and when DOMContentLoaded ended, in ms since the epoch like the
# host's own events.
cat >"$tmp/loaded.js" <<'SCRIPT'
addEventListener('load', () => {
  const origin = performance.timeOrigin;
  const nav = performance.getEntriesByType('navigation')[0];
  window.__voxlet.testReport({
    loaded: origin + performance.now(),
    trace: { origin, document: origin + (nav ? nav.responseEnd : 0), contentLoaded: origin + (nav ? nav.domContentLoadedEventEnd : 0) },
  });
});
SCRIPT
now_ms() { date +%s%3N; }
lines() { local n; n=$(grep -c "$1" "$2" 2>/dev/null); echo "${n:-0}"; }
wait_lines() {  # wait_lines PATTERN FILE COUNT SECONDS
  local deadline=$((SECONDS + $4))
  while [ "$(lines "$1" "$2")" -lt "$3" ]; do [ $SECONDS -lt $deadline ] || return 1; sleep 0.002; done
}
median() { node -e 'const v = process.argv.slice(1).map(Number).sort((a, b) => a - b); const m = v.length >> 1;
  console.log((v.length % 2 ? v[m] : (v[m - 1] + v[m]) / 2).toFixed(1) + " ms (min " + v[0].toFixed(1) + ", max " + v[v.length - 1].toFixed(1) + ", n " + v.length + ")")' "$@"; }

startups=(); to_setup=(); to_page=(); traces=()
for run in 1 2 3 4 5 6 7; do
  observe=$tmp/start-$run.jsonl
  started=$(now_ms)
  VOXLET_TEST_OBSERVE=$observe VOXLET_TEST_SCRIPT=$tmp/loaded.js "$BUILD/voxlet" >/dev/null 2>&1 & pid=$!
  wait_lines chord-registered "$observe" 1 20 || { echo "start-up $run: chord never registered"; exit 1; }
  wait_lines '"data":{"loaded":[0-9.]*,"trace":.*"kind":"report","window":"main"' "$observe" 1 30 || { echo "start-up $run: the console page never loaded"; exit 1; }
  # When the chord was held: the launcher grabs it before the host's libraries are loaded (a
  # build without the launcher reports only when it registered the chord).
  at=$(grep chord-registered "$observe" | grep -oP '"held_at":\K[0-9.]+' || grep chord-registered "$observe" | grep -oP '"at":\K[0-9.]+')
  entered=$(grep start-entered "$observe" | grep -oP '"at_start":\K[0-9.]+')
  loaded=$(grep '"window":"main"' "$observe" | grep -oP '"loaded":\K[0-9.]+')
  startups+=("$(node -e "console.log($at - $started)")")
  to_setup+=("$(node -e "console.log($entered - $started)")")
  to_page+=("$(node -e "console.log($loaded - $started)")")
  traces+=("$(STARTED=$started node "$root/bench/host/startup_trace.js" "$observe")")
  kill "$pid"; wait "$pid" 2>/dev/null; pid=
done
echo "start-up, process start -> chord held (the launcher's grab): median $(median "${startups[@]}")  [goal <= 150 ms]"
echo "  and process start -> the host's setup begins (the host's libraries loaded, GTK, session bus): median $(median "${to_setup[@]}")"
echo "start-up, process start -> console page loaded (its load event): median $(median "${to_page[@]}")  [goal <= 800 ms]"
printf '%s\n' "${traces[@]}" | node "$root/bench/host/startup_trace.js" --summary

observe=$tmp/press.jsonl
VOXLET_TEST_OBSERVE=$observe VOXLET_TEST_SCRIPT=$tmp/ready.js "$BUILD/voxlet" >/dev/null 2>&1 & pid=$!
wait_lines '"data":"ready","kind":"report","window":"main"' "$observe" 1 30 || { echo "the console page did not load"; exit 1; }
sleep 2  # let the page finish its own start-up work
host_to_page=(); key_to_page=()
# One helper process sends every press and tells when the key events reached the X server.
coproc PRESSER { "$BUILD/voxlet-test-chord-presser"; }
for press in $(seq 50); do
  echo down >&"${PRESSER[1]}"; read -r pressed <&"${PRESSER[0]}"
  wait_lines '"event":"ptt-press","kind":"observe","payload":"[^"]*","window":"main"' "$observe" "$press" 10 || { echo "press $press not seen"; exit 1; }
  echo up >&"${PRESSER[1]}"; read -r _ <&"${PRESSER[0]}"
  wait_lines '"event":"ptt-release","kind":"observe","payload":null,"window":"main"' "$observe" "$press" 10 || { echo "release $press not seen"; exit 1; }
  down=$(grep '"event":"chord-down"' "$observe" | tail -1 | grep -oP '"at":\K[0-9.]+')
  page=$(grep '"event":"ptt-press","kind":"observe".*"window":"main"' "$observe" | tail -1 | grep -oP '"at":\K[0-9.]+')
  host_to_page+=("$(node -e "console.log($page - $down)")")
  key_to_page+=("$(node -e "console.log($page - $pressed)")")
  sleep 0.05
done
exec {PRESSER[1]}>&-
echo "press, host saw the chord -> ptt-press handled in the page: median $(median "${host_to_page[@]}")"
echo "press, key events at the X server -> ptt-press handled in the page: median $(median "${key_to_page[@]}")  [goal <= 15 ms]"
