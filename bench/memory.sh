#!/usr/bin/env bash
# Memory figures: proportional set size (PSS, from /proc/PID/smaps_rollup) of
# Voxlet's processes, each a median over several fresh starts.
#   service: idle after start, and after one offline transcription.
#   host:    the desktop host and its web processes (see host_memory below).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-build}
case "$BUILD" in /*) build=$BUILD ;; *) build=$root/$BUILD ;; esac
RUNS=${RUNS:-5}
# The idle figure is taken this long after the service answers, so whatever
# start-up left behind has settled.
SETTLE_S=${SETTLE_S:-2}
work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

# PSS of one process in kB.
pss_kb() { awk '$1 == "Pss:" { print $2 }' "/proc/$1/smaps_rollup"; }

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print "?"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# "<label> <kB values on stdin> <goal text>" → one line, in MB.
report() {
  local label=$1 goal=$2 values
  values=$(cat)
  printf '%s\n' "$values" | median | awk -v l="$label" -v g="$goal" -v n="$(printf '%s\n' "$values" | wc -l)" \
    '{ printf "%-52s median %6.1f MB over %d runs   (goal: %s)\n", l, $1 / 1024, n, g }'
}

# ---- service -------------------------------------------------------------

service_memory() {
  local service=$build/voxlet-service
  if [ ! -x "$service" ]; then
    echo "memory bench: $service is not built"
    return 1
  fi
  sox -t raw -r 16000 -e signed -b 16 -c 1 /usr/share/pocketsphinx/test/data/goforward.raw "$work/goforward.wav"
  : > "$work/idle" ; : > "$work/after"
  local run pid port out
  for run in $(seq 1 "$RUNS"); do
    out=$work/out.$run
    "$service" --listen 127.0.0.1:0 --data-dir "$work/data.$run" > "$out" 2> "$out.err" &
    pid=$!
    pids+=("$pid")
    port=
    for _ in $(seq 1 300); do
      port=$(grep -o '127.0.0.1:[0-9]*' "$out" 2>/dev/null | head -1 | cut -d: -f2)
      [ -n "$port" ] && curl -sf -o /dev/null "http://127.0.0.1:$port/healthz" && break
      port=
      sleep 0.1
    done
    if [ -z "$port" ]; then
      echo "memory bench: the service did not start"
      cat "$out.err"
      return 1
    fi
    sleep "$SETTLE_S"
    pss_kb "$pid" >> "$work/idle"
    if ! curl -sf -o /dev/null -F "audio=@$work/goforward.wav" "http://127.0.0.1:$port/api/transcribe"; then
      echo "memory bench: the transcription failed"
      return 1
    fi
    sleep "$SETTLE_S"
    pss_kb "$pid" >> "$work/after"
    kill "$pid"
    wait "$pid" 2>/dev/null
  done
  report "service idle after start (sphinx + rules)" "<= 60 MB" < "$work/idle"
  report "service after one offline transcription" "none; one decoder is loaded" < "$work/after"
}

# ---- host ----------------------------------------------------------------

# The desktop host and every WebKit process it starts (the pages' process, which the console and
# the pill share, and the network process), idle with the microphone open and after one dictation
# round, each process's share printed: bench/host/memory.sh under a private X server and sound server.
host_memory() {
  bash "$root/bench/host/memory.sh"
}

echo "--- PSS from /proc/PID/smaps_rollup, $RUNS fresh starts each"
service_memory || echo "(service memory failed)"
host_memory
