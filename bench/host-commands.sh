#!/usr/bin/env bash
# The host commands on a private X server: insert_text until the text is in a real GTK field,
# one field-watch read of a 20000-character field, and a 50 MB save_audio.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-build}
case $build in /*) ;; *) build=$root/$build ;; esac
[ -x "$build/voxlet_commands_bench" ] || { echo "host-commands: $build/voxlet_commands_bench is not built"; exit 1; }
unset NO_AT_BRIDGE
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# The session's own chatter (D-Bus activation notes) goes to the log, shown only on failure.
timeout --kill-after=10 300 xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- bash -c '
  openbox >/dev/null 2>&1 & wm=$!
  trap "kill $wm 2>/dev/null" EXIT
  for _ in $(seq 50); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.1
  done
  "$0"
' "$build/voxlet_commands_bench" 2>"$log" || { cat "$log" >&2; exit 1; }
