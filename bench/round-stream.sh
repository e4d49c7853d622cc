#!/usr/bin/env bash
# Release of the chord → text in another application's field, through the real host and the real
# service with its offline engine, for real recorded takes of about 5, 15 and 30 s (recordings of
# Debian's pocketsphinx-testdata, the longer ones joined with sox). Each take is dictated with the
# take streamed to the service while it is spoken, and again with the service's stream route
# switched off, so the console sends the whole take at the release: the two figures side by side,
# and the words each pasted. A private X server, D-Bus session and PulseAudio (playing the
# recording as the microphone) are started and stopped here. ROUNDS sets the rounds per take and
# way (default 2); prints medians.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$root/build}
case $BUILD in /*) ;; *) BUILD=$root/$BUILD ;; esac
ROUNDS=${ROUNDS:-2}
DATA=/usr/share/pocketsphinx/test/data/librivox

if [ ! -x "$BUILD/voxlet" ] || [ ! -x "$BUILD/voxlet-service" ]; then
  echo "round-stream: skipped, no $BUILD/voxlet or $BUILD/voxlet-service (build first)"
  exit 0
fi
if [ ! -d "$DATA" ]; then
  echo "round-stream: skipped, no $DATA (package pocketsphinx-testdata)"
  exit 0
fi
if [ -z "${VOXLET_BENCH_INNER:-}" ]; then
  export VOXLET_BENCH_INNER=1
  exec timeout --kill-after=15 1200 xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- "$0" "$@"
fi

export BUILD VOXLET_ROOT=$root TEST_OUTPUT=$root/test-output/host
source "$root/tests/host/lib.sh"
set +e
vx_setup
vx_spawn openbox openbox
vx_wait 5 sh -c "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'"
vx_start_pulse

# The takes: raw 16 kHz mono, as paplay plays them into the virtual microphone.
take() {
  local name=$1; shift
  sox "$@" -t raw -r 16000 -b 16 -e signed -c 1 "$VX_TMP/$name.raw" || vx_fail "sox could not make the $name take"
}
take 5s "$DATA/sense_and_sensibility_01_austen_64kb-0890.wav"
take 15s "$DATA/sense_and_sensibility_01_austen_64kb-0870.wav" "$DATA/sense_and_sensibility_01_austen_64kb-0880.wav" \
  "$DATA/sense_and_sensibility_01_austen_64kb-0920.wav"
take 30s "$DATA"/sense_and_sensibility_01_austen_64kb-0*.wav "$DATA/sense_and_sensibility_01_austen_64kb-0870.wav"
takes=(5s 15s 30s)
seconds() { awk -v b="$(stat -c %s "$VX_TMP/$1.raw")" 'BEGIN { printf "%.1f", b / 32000 }'; }

cat >"$VX_TMP/field.py" <<'PY'
import json, time
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk
window = Gtk.Window(title="Bench Field")
window.set_default_size(520, 160)
entry = Gtk.Entry()
window.add(entry)
entry.connect("changed", lambda e: print(json.dumps({"t": time.time(), "text": e.get_text()}), flush=True))
window.connect("map-event", lambda *_: print("ready", flush=True))
window.show_all()
entry.grab_focus()
Gtk.main()
PY
vx_spawn field /usr/bin/python3 "$VX_TMP/field.py"
vx_wait 15 grep -q ready "$VX_TMP/field.log" || vx_fail "the field did not start"
field=$(xdotool search --limit 1 --name '^Bench Field$')

# Which way each transcript came: the stream's final messages are reported as they arrive.
cat "$root/bench/host/insert_probe.js" - >"$VX_TMP/probe.js" <<'JS'
if (window.__voxlet.window.label === 'main') {
  const Socket = window.WebSocket;
  window.WebSocket = class extends Socket {
    constructor(url, protocols) {
      super(url, protocols);
      this.addEventListener('message', (event) => {
        if (typeof event.data === 'string' && event.data.includes('"final"')) window.__voxlet.testReport({ round: 'final' }).catch(() => {});
      });
    }
  };
}
JS

count() { vx_count "r.kind === 'observe' && r.window === '$1' && r.event === '$2'"; }
at_least() { [ "$(count "$1" "$2")" -ge "$3" ]; }
changes() { grep -c '"text"' "$VX_TMP/field.log"; }
more_changes() { [ "$(changes)" -gt "$1" ]; }
finals() { vx_count "r.kind === 'report' && r.data && r.data.round === 'final'"; }
inserted() { node -e '
  const lines = require(process.env.VX_READ_RECORDS)(process.argv[1]);
  const all = lines.filter((l) => l.kind === "report" && l.data && l.data.round === "insert");
  process.stdout.write(all.length ? all[all.length - 1].data.text : "");
' "$VX_OBSERVE"; }
median_of() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# One round with the take NAME; sets $figure (release → text in the field, ms), $pasted and
# $from_stream (1 when the transcript came from the take's stream).
dictate() {
  local name=$1 presses spectra idles before finals_before released landed
  presses=$(count main ptt-press); spectra=$(count overlay mic-spectrum); idles=$(count main flow-idle)
  before=$(changes); finals_before=$(finals)
  xdotool keydown ctrl+shift+space
  vx_wait 20 at_least main ptt-press $((presses + 1)) || vx_fail "$way $name: no ptt-press"
  vx_wait 10 at_least overlay mic-spectrum $((spectra + 1)) || vx_fail "$way $name: not recording"
  paplay -d vsink --raw --format=s16le --rate=16000 --channels=1 "$VX_TMP/$name.raw"
  sleep 0.3
  # The release is Space coming up; the clock is read as soon as xdotool has sent it.
  xdotool keyup space
  released=$(date +%s.%N)
  xdotool keyup ctrl shift
  vx_wait 60 more_changes "$before" || vx_fail "$way $name: no text in the field"
  vx_wait 20 at_least main flow-idle $((idles + 1)) || vx_fail "$way $name: no flow-idle"
  landed=$(grep '"text"' "$VX_TMP/field.log" | sed -n "$((before + 1))p" | jq -r .t)
  figure=$(awk -v a="$released" -v b="$landed" 'BEGIN { printf "%.0f", (b - a) * 1000 }')
  pasted=$(inserted)
  from_stream=0
  [ "$(finals)" -gt "$finals_before" ] && from_stream=1
  # The next round starts once this one is over and the pill has gone.
  sleep 1.5
}

declare -A figures words
for way in streamed batch; do
  args=()
  [ "$way" = batch ] && args=(--stream-transcribe=0)
  port=$(node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')
  vx_spawn "service-$way" "$BUILD/voxlet-service" --listen="127.0.0.1:$port" --data-dir="$VX_TMP/service-$way" \
    --stt-engine=sphinx --clean-engine=rules --sphinx-workers=1 "${args[@]}"
  service_pid=$VX_LAST_PID
  vx_wait 60 curl -fsS "http://127.0.0.1:$port/healthz" || vx_fail "the service did not come up"
  VX_EXTRA_SCRIPT=$VX_TMP/probe.js VOXLET_SERVICE_URL="http://127.0.0.1:$port" vx_start_voxlet
  xdotool windowactivate --sync "$field" 2>/dev/null
  # The decoder is loaded by the first take that needs it; that round is not counted.
  dictate 5s
  for name in "${takes[@]}"; do
    for _ in $(seq "$ROUNDS"); do
      dictate "$name"
      [ "$way" = streamed ] && [ "$from_stream" = 0 ] && vx_fail "streamed $name: the take fell back to the whole take"
      [ "$way" = batch ] && [ "$from_stream" = 1 ] && vx_fail "batch $name: a stream answered"
      figures[$way $name]+="$figure "
      words[$way $name]=$pasted
    done
  done
  kill "$VX_PID" "$service_pid" 2>/dev/null
  tail --pid="$VX_PID" -f /dev/null
done

echo "round-stream: release → text in the field, real host, real offline engine; medians of $ROUNDS rounds per take (all figures in ms)"
printf '  %-10s %10s %10s   %s\n' take streamed batch 'words pasted (streamed | batch)'
for name in "${takes[@]}"; do
  # shellcheck disable=SC2086
  s=$(median_of ${figures[streamed $name]}); b=$(median_of ${figures[batch $name]})
  printf '  %-10s %10s %10s   %s | %s\n' "$(seconds "$name") s" "$s" "$b" "${words[streamed $name]:0:60}" "${words[batch $name]:0:60}"
  echo "round-stream: $name rounds streamed ${figures[streamed $name]}ms, batch ${figures[batch $name]}ms"
done
echo "round-stream: goal streamed ≤ 250 ms for every length (the paste's own 120 ms delay included)"
