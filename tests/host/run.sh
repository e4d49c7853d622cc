#!/usr/bin/env bash
# The desktop host's end-to-end tests under a private X server.
#
# Sets up one Xvfb (1280x800x24) with its own D-Bus session, openbox (focus, _NET_ACTIVE_WINDOW)
# and xcompmgr (transparency), then runs every executable file in tests/host/cases/ in sorted
# order, one after another: only one program can hold the push-to-talk chord at a time, so each
# case starts what it needs (build/voxlet, test windows) and must kill it before it ends.
#
# A case gets in its environment:
#   BUILD        absolute path of the build folder (build/voxlet, build/voxlet-test-chord-holder)
#   VOXLET_ROOT  the repository root
#   TEST_OUTPUT  a folder for screenshots and logs (test-output/host)
# and may source tests/host/lib.sh for an isolated home, starting voxlet and waiting on what its
# pages received.
#
# Observing what a page received: start voxlet with VOXLET_TEST_OBSERVE=FILE (lib.sh does). The
# host then appends one JSON line per event each page's bridge delivered,
#   {"kind":"observe","window":"main"|"overlay","event":"ptt-press","payload":...,"at":<page ms>}
# plus the host's own steps ({"kind":"host","event":"chord-registered"|"chord-down"|...}). With
# VOXLET_TEST_SCRIPT=FILE.js that script is injected into every page after the bridge; it can
# call window.__voxlet.testReport(data), which appends {"kind":"report","window":...,"data":...}.
# VOXLET_TEST_MOCK_CAPTURE=1 gives the pages WebKit's mock microphone. All three are off unless
# a test sets them.
#
# Usage: tests/host/run.sh [NAME-FILTER]   (only cases whose file name contains the filter)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
filter=${1:-}

if [ -z "${VOXLET_HOST_TESTS_INNER:-}" ]; then
  export VOXLET_HOST_TESTS_INNER=1
  exec timeout --kill-after=15 1800 xvfb-run -a -s "-screen 0 1280x800x24" \
    dbus-run-session -- "$0" "$@"
fi

BUILD=${BUILD:-build}
case $BUILD in /*) ;; *) BUILD=$root/$BUILD ;; esac
export BUILD VOXLET_ROOT=$root TEST_OUTPUT=$root/test-output/host
mkdir -p "$TEST_OUTPUT"

# Everything this run shares between cases lives here and goes with it.
VX_RUN_TMP=$(mktemp -d /tmp/voxlet-host-run.XXXXXX)
export VX_SHARED_CACHE=$VX_RUN_TMP/cache
mkdir -p "$VX_SHARED_CACHE"
# No sound server unless a case starts its own (lib.sh's vx_start_pulse): no daemon spawned by a
# client that another case would find still running, and never the desktop's real microphone.
printf 'autospawn = no\n' >"$VX_RUN_TMP/pulse-client.conf"
export PULSE_CLIENTCONFIG=$VX_RUN_TMP/pulse-client.conf PULSE_SERVER=unix:$VX_RUN_TMP/no-pulse.sock
# One GStreamer registry for the run: each case has its own home, and a registry rebuilt in every
# one would cost each case's first web page seconds on a fresh machine.
export GST_REGISTRY=$VX_SHARED_CACHE/gstreamer-registry.bin

openbox >/dev/null 2>&1 & wm=$!
xcompmgr >/dev/null 2>&1 & compositor=$!
trap 'kill $wm $compositor 2>/dev/null; wait 2>/dev/null; rm -rf "$VX_RUN_TMP"' EXIT
# Wait (bounded) until the window manager has claimed the screen.
for _ in $(seq 300); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done

# Warm what a fresh machine has cold before any case's deadline runs: the GStreamer registry,
# the font cache, and a first start of the host with its two web views (libraries paged in,
# the web process's first start, the console's files read once). Not a test: whatever happens
# here, the cases decide.
warm_start=$SECONDS
gst-inspect-1.0 >/dev/null 2>&1 || true
XDG_CACHE_HOME=$VX_SHARED_CACHE fc-cache >/dev/null 2>&1 || true
(
  source "$here/lib.sh"
  vx_setup
  VOXLET_TEST_OBSERVE=$VX_OBSERVE VOXLET_TEST_SCRIPT=$here/ready.js VOXLET_TEST_NO_SERVICE_START=1 \
    vx_spawn voxlet "$BUILD/voxlet"
  warm_pid=$VX_LAST_PID
  vx_wait 240 vx_has 'r.kind === "report" && r.data === "ready" && r.window === "main"' || true
  vx_wait 60 vx_has 'r.kind === "report" && r.data === "ready" && r.window === "overlay"' || true
  kill "$warm_pid" 2>/dev/null || true
) >/dev/null 2>&1
echo "warm-up: $((SECONDS - warm_start)) s"

passed=0; failed=0; failed_names=()
for case_file in "$here"/cases/*; do
  [ -f "$case_file" ] && [ -x "$case_file" ] || continue
  name=$(basename "$case_file")
  [ -n "$filter" ] && [[ $name != *"$filter"* ]] && continue
  echo "--- $name"
  start=$SECONDS
  if timeout --kill-after=10 300 bash ${VOXLET_TRACE:+-x} "$case_file"; then
    passed=$((passed + 1)); echo "--- $name: ok ($((SECONDS - start)) s)"
  else
    failed=$((failed + 1)); failed_names+=("$name"); echo "--- $name: FAILED ($((SECONDS - start)) s)"
  fi
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] || { echo "failed: ${failed_names[*]}"; exit 1; }
