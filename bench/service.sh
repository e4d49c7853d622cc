#!/usr/bin/env bash
# Service figures on 127.0.0.1: /api/clean throughput with the rules engine,
# clean-up with a large vocabulary, /healthz while slow clients hold
# connections, 64 clean-up streams at once, and the sphinx engine's real-time factor.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-build}
case "$BUILD" in /*) build=$BUILD ;; *) build=$root/$BUILD ;; esac
service=$build/voxlet-service
[ -x "$service" ] || { echo "service bench: $service is not built"; exit 1; }
work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

# Starts the service with extra arguments; sets $port.
start_service() {
  local out=$work/out.$RANDOM
  "$service" --listen 127.0.0.1:0 --data-dir "$work/data.$RANDOM" "$@" > "$out" 2> "$out.err" &
  pids+=($!)
  for _ in $(seq 1 300); do
    port=$(grep -o '127.0.0.1:[0-9]*' "$out" 2>/dev/null | head -1 | cut -d: -f2)
    [ -n "$port" ] && return 0
    sleep 0.1
  done
  echo "service bench: the service did not start"; cat "$out.err"; return 1
}

echo "--- /api/clean, rules engine, wrk 16 connections, 5 runs of 5 s"
start_service || exit 1
if command -v wrk >/dev/null; then
  for _ in 1 2 3 4 5; do
    wrk -t2 -c16 -d5s -s "$root/bench/service/clean.lua" "http://127.0.0.1:$port/api/clean" > "$work/wrk"
    grep 'Non-2xx' "$work/wrk" >&2
    awk '/Requests\/sec/ { print $2 }' "$work/wrk"
  done | sort -n | awk '/^[0-9.]+$/ { v[++n] = $1 } END { printf "/api/clean: median %.0f requests/s (runs %.0f..%.0f) (goal: >= 10000 requests/s)\n", v[int((n + 1) / 2)], v[1], v[n] }'
else
  echo "wrk is not installed"
fi

echo "--- /api/clean with 16 KB transcripts, rules engine, wrk 16 connections, 5 s"
if command -v wrk >/dev/null; then
  wrk -t2 -c16 -d5s -s "$root/bench/service/clean-16k.lua" "http://127.0.0.1:$port/api/clean" > "$work/wrk16"
  grep 'Non-2xx' "$work/wrk16" >&2
  awk '/Requests\/sec/ { printf "/api/clean, 16 KB: %.0f requests/s\n", $2 }' "$work/wrk16"
  # While they run, /healthz on the same I/O threads.
  wrk -t2 -c16 -d5s -s "$root/bench/service/clean-16k.lua" "http://127.0.0.1:$port/api/clean" > /dev/null &
  sleep 1
  python3 -c '
import socket, sys, time
samples = []
for _ in range(50):
    t = time.monotonic(); s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
    s.sendall(b"GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"); s.recv(100); s.close()
    samples.append((time.monotonic() - t) * 1000)
samples.sort()
print(f"/healthz during 16 KB clean-ups: p50 {samples[25]:.1f} ms, max {samples[-1]:.1f} ms")
' "$port"
  wait $!
fi

echo "--- rules clean-up with a large vocabulary"
python3 "$root/bench/service/load.py" vocabulary "$port"

echo "--- /healthz latency while 100 slow clients are connected (about 5 s)"
python3 "$root/bench/service/load.py" slow "$port"

echo "--- 64 clean-up streams at once (openai engine against a slow fake upstream)"
python3 "$root/bench/service/streams.py" upstream > "$work/upstream" &
pids+=($!)
for _ in $(seq 1 50); do [ -s "$work/upstream" ] && break; sleep 0.1; done
VOXLET_CLEAN_ENGINE=openai VOXLET_LLM_URL="http://127.0.0.1:$(cat "$work/upstream")/v1" VOXLET_LLM_API_KEY=bench \
  start_service --threads 96 || exit 1
python3 "$root/bench/service/streams.py" client "$port" 64

echo "--- sphinx real-time factor (goal: <= 0.4), pocketsphinx's goforward recording, 5 runs"
sox -t raw -r 16000 -e signed -b 16 -c 1 /usr/share/pocketsphinx/test/data/goforward.raw "$work/goforward.wav"
duration_ms=$(soxi -D "$work/goforward.wav" | awk '{ printf "%d", $1 * 1000 }')
curl -s -o /dev/null -F "audio=@$work/goforward.wav" "http://127.0.0.1:$port/api/transcribe"  # warm-up
total=0
for i in 1 2 3 4 5; do
  ms=$(curl -s -D - -o /dev/null -F "audio=@$work/goforward.wav" "http://127.0.0.1:$port/api/transcribe" \
       | tr -d '\r' | awk -F': ' 'tolower($1) == "x-stt-ms" { print $2 }')
  total=$((total + ms))
done
awk -v t="$total" -v d="$duration_ms" 'BEGIN { printf "audio %.2f s, decode mean %.0f ms, real-time factor %.2f\n", d / 1000, t / 5, t / 5 / d }'

echo "--- under hostile load: peak memory and /healthz latency"
start_service || exit 1
for c in trailers answers uploads; do python3 "$root/bench/service/faults.py" "$c" "$port" "${pids[-1]}"; done
# systemd's default soft limit, which the service can raise no further here.
prlimit --nofile=1024:1024 true 2>/dev/null && {
  out=$work/fd.out
  prlimit --nofile=1024:1024 "$service" --listen 127.0.0.1:0 --data-dir "$work/data.fd" \
    --max-client-connections 100000 --head-timeout-ms 60000 > "$out" 2> "$out.err" &
  pids+=($!)
  for _ in $(seq 1 300); do port=$(grep -o '127.0.0.1:[0-9]*' "$out" 2>/dev/null | head -1 | cut -d: -f2); [ -n "$port" ] && break; sleep 0.1; done
  (ulimit -n 4096 2>/dev/null; python3 "$root/bench/service/faults.py" descriptors "$port" "${pids[-1]}")
}
# An upstream that takes connections and never answers.
python3 -c '
import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(512)
print(s.getsockname()[1], flush=True)
held = []
while True:
    held.append(s.accept()[0])
' > "$work/hung" &
pids+=($!)
for _ in $(seq 1 50); do [ -s "$work/hung" ] && break; sleep 0.1; done
VOXLET_CLEAN_ENGINE=openai VOXLET_LLM_URL="http://127.0.0.1:$(cat "$work/hung")/v1" VOXLET_LLM_API_KEY=bench \
  VOXLET_UPSTREAM_TIMEOUT_MS=20000 start_service || exit 1
python3 "$root/bench/service/faults.py" upstream "$port" "${pids[-1]}"
