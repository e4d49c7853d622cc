#!/usr/bin/env bash
# The offline recogniser's word error rate and real-time factor on real speech from Debian packages,
# through the service's own /api/transcribe: clean, noisy at 48 kHz, and with a word list.
# VOXLET_BENCH_VERBOSE=1 prints every hypothesis.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-build}
case "$BUILD" in /*) build=$BUILD ;; *) build=$root/$BUILD ;; esac
service=$build/voxlet-service
[ -x "$service" ] || { echo "speech accuracy: $service is not built"; exit 1; }
work=$(mktemp -d)
pid=
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

"$service" --listen 127.0.0.1:0 --data-dir "$work/data" > "$work/out" 2> "$work/err" &
pid=$!
port=
for _ in $(seq 1 300); do
  port=$(grep -o '127.0.0.1:[0-9]*' "$work/out" 2>/dev/null | head -1 | cut -d: -f2)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "speech accuracy: the service did not start"; cat "$work/err"; exit 1; }
python3 "$root/bench/service/accuracy.py" "$port" "$work"
