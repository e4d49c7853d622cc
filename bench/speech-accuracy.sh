#!/usr/bin/env bash
# The offline recogniser's word error rate and real-time factor on real speech from Debian packages,
# through the service's own /api/transcribe: clean, noisy at 48 kHz, and with a word list; then the
# spoken commands with the command grammar off and on, and how many other takes became commands.
# VOXLET_BENCH_VERBOSE=1 prints every hypothesis.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-build}
case "$BUILD" in /*) build=$BUILD ;; *) build=$root/$BUILD ;; esac
service=$build/voxlet-service
[ -x "$service" ] || { echo "speech accuracy: $service is not built"; exit 1; }
work=$(mktemp -d)
pids=
cleanup() { for p in $pids; do kill "$p" 2>/dev/null; done; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

# start NAME ARGS...: a service of its own, its port in $port
start() {
  local name=$1; shift
  "$service" --listen 127.0.0.1:0 --data-dir "$work/$name" "$@" > "$work/$name.out" 2> "$work/$name.err" &
  pids="$pids $!"
  port=
  for _ in $(seq 1 300); do
    port=$(grep -o '127.0.0.1:[0-9]*' "$work/$name.out" 2>/dev/null | head -1 | cut -d: -f2)
    [ -n "$port" ] && return 0
    sleep 0.1
  done
  echo "speech accuracy: the service did not start"; cat "$work/$name.err"; exit 1
}
start main
VOXLET_BENCH_SERVICE_PID=${pids##* } python3 "$root/bench/service/accuracy.py" "$port" "$work"
on=$port
# The spoken commands, heard with the command grammar off (as before it) and on.
start nogrammar --sphinx-command-grammar off
python3 "$root/bench/service/commands.py" "$port" "$on" "$work"
