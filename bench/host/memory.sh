#!/usr/bin/env bash
# Idle memory of the desktop host and its WebKit processes: the real build/voxlet under Xvfb with
# a private sound server (so the console's microphone is open) and the real service beside it
# (not counted here). After IDLE seconds the PSS of the host and of every process it started is
# read from /proc/PID/smaps_rollup; each process is printed with its share. Median of RUNS starts.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
if [ -z "${VOXLET_BENCH_INNER:-}" ]; then
  export VOXLET_BENCH_INNER=1
  exec timeout --kill-after=10 900 xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- bash "$0" "$@"
fi
BUILD=${BUILD:-build}
case $BUILD in /*) ;; *) BUILD=$root/$BUILD ;; esac
IDLE=${IDLE:-30}
RUNS=${RUNS:-3}
# shellcheck source=../tests/host/lib.sh
. "$root/tests/host/lib.sh"
set +e
vx_setup
printf 'autospawn = no\n' >"$VX_TMP/pulse-client.conf"
export PULSE_CLIENTCONFIG=$VX_TMP/pulse-client.conf
openbox >/dev/null 2>&1 & vx_pids+=($!)

pss_kb() { awk '/^Pss:/ { print $2 }' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }
descendants() {  # the PIDs below $1, depth first
  local child
  for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do echo "$child"; descendants "$child"; done
}
name_of() {
  local exe; exe=$(basename "$(readlink "/proc/$1/exe" 2>/dev/null)")
  echo "${exe:-?}"
}
# Prints one line with each process's share and sets $total_mb.
measure() {
  local pid kb total=0 report="$1:"
  for pid in "$VX_PID" $(descendants "$VX_PID"); do
    kb=$(pss_kb "$pid"); total=$((total + kb))
    if [ "$pid" = "$VX_PID" ]; then report+="  host"; else report+="  $(name_of "$pid")"; fi
    report+=" $((kb / 1024)) MB"
  done
  total_mb=$((total / 1024))
  echo "$report  = $total_mb MB"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# While it idles, the console page times its own thread: the longest gap between the ticks of a
# 10 ms timer in the 20 s after its load event (the speech monitor starts in that time).
cat >"$VX_TMP/stall.js" <<'SCRIPT'
if (location.pathname.startsWith('/app')) addEventListener('load', () => {
  const start = performance.now();
  let last = start, longest = 0, at = 0;
  const timer = setInterval(() => {
    const now = performance.now();
    if (now - last > longest) { longest = now - last; at = last - start; }
    last = now;
    if (now - start < 20000) return;
    clearInterval(timer);
    window.__voxlet.testReport({ stall: Math.round(longest), stallAt: Math.round(at) });
  }, 10);
});
SCRIPT
export VX_EXTRA_SCRIPT=$VX_TMP/stall.js

idle=(); after=(); stalls=()
vx_start_field entry "Memory bench field"
for run in $(seq "$RUNS"); do
  : >"$VX_OBSERVE"
  if [ "$run" = 1 ]; then vx_start_dictation_host; else
    VX_EXTRA_SCRIPT=$VX_TMP/dictation.js VOXLET_SERVICE_URL="http://127.0.0.1:$VX_SERVICE_PORT" vx_start_voxlet; fi
  sleep "$IDLE"  # the figure is defined as memory after this much idle time
  measure "run $run, idle"; idle+=("$total_mb")
  stall=$(grep -o '"stall":[0-9]*,"stallAt":[0-9]*' "$VX_OBSERVE" | head -1)
  echo "run $run, the console page's longest stall in the 20 s after its load: ${stall:-none reported}"
  [ -n "$stall" ] && stalls+=("$(echo "$stall" | grep -oP '"stall":\K[0-9]+')")
  # One dictation into the field, then the same quiet time again.
  xdotool windowactivate --sync "$VX_FIELD" >/dev/null 2>&1
  vx_hold_and_speak
  vx_wait 60 vx_round_text insert || echo "run $run: the round inserted no text"
  sleep "$IDLE"
  measure "run $run, after one round"; after+=("$total_mb")
  kill "$VX_PID"; for _ in $(seq 100); do kill -0 "$VX_PID" 2>/dev/null || break; sleep 0.1; done
done
echo "idle memory, host + its web processes, ${IDLE} s after start: median $(printf '%s\n' "${idle[@]}" | median) MB (n $RUNS)  [goal <= 250 MB]"
echo "the same ${IDLE} s after one round: median $(printf '%s\n' "${after[@]}" | median) MB (n $RUNS)"
echo "the console page's longest stall in the 20 s after its load: median $(printf '%s\n' "${stalls[@]}" | median) ms (n ${#stalls[@]}; the page's own load is before it)"
