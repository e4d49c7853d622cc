#!/usr/bin/env bash
# Release of the chord → text in another application's field, through the real host, with a
# service on 127.0.0.1 that answers at once. A private X server, D-Bus session and PulseAudio
# (playing a real recording as the microphone) are started and stopped here. Prints the median.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$root/build}
case $BUILD in /*) ;; *) BUILD=$root/$BUILD ;; esac
ROUNDS=${ROUNDS:-7}
RECORDING=/usr/share/pocketsphinx/test/data/goforward.raw

if [ ! -x "$BUILD/voxlet" ]; then
  echo "round-host: skipped, no $BUILD/voxlet (build the host first)"
  exit 0
fi
if [ -z "${VOXLET_BENCH_INNER:-}" ]; then
  export VOXLET_BENCH_INNER=1
  exec timeout --kill-after=15 600 xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- "$0" "$@"
fi

export BUILD VOXLET_ROOT=$root TEST_OUTPUT=$root/test-output/host
source "$root/tests/host/lib.sh"
set +e
vx_setup
vx_spawn openbox openbox
vx_wait 5 sh -c "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'"

vx_start_pulse

# The instant service: a new text each round, so the duplicate guard never holds one back.
cat >"$VX_TMP/service.js" <<'JS'
const http = require('http');
let n = 0;
const cors = { 'access-control-allow-origin': '*', 'access-control-allow-headers': 'content-type, authorization', 'access-control-expose-headers': 'x-stt-ms' };
const server = http.createServer((req, res) => {
  // Preflights are answered as voxlet-service answers them, cached for ten minutes.
  if (req.method === 'OPTIONS') return res.writeHead(204, { ...cors, 'access-control-allow-methods': 'GET, POST, OPTIONS', 'access-control-max-age': '600' }).end();
  req.resume();
  req.on('end', () => {
    if (req.url === '/api/transcribe') { n++; res.writeHead(200, { ...cors, 'content-type': 'application/json', 'x-stt-ms': '0' }).end(JSON.stringify({ text: `round ${n}` })); }
    else if (req.url === '/api/clean') res.writeHead(200, { ...cors, 'content-type': 'text/plain' }).end(`Round ${n}. `);
    else res.writeHead(404, cors).end('{}');
  });
});
server.keepAliveTimeout = 60000;
server.listen(0, '127.0.0.1', () => console.log(server.address().port));
JS
vx_spawn service node "$VX_TMP/service.js"
vx_wait 5 grep -q . "$VX_TMP/service.log" || vx_fail "the stub service did not start"
port=$(head -1 "$VX_TMP/service.log")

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

# The probe reports when the page asked the host for each insertion, for the split below; it does
# nothing else, as the round probe of the tests reads the whole take back on the page mid-round.
VX_EXTRA_SCRIPT=$root/bench/host/insert_probe.js VOXLET_SERVICE_URL="http://127.0.0.1:$port" vx_start_voxlet
sleep 4
xdotool windowactivate --sync "$field" 2>/dev/null

count() { vx_count "r.kind === 'observe' && r.window === '$1' && r.event === '$2'"; }
at_least() { [ "$(count "$1" "$2")" -ge "$3" ]; }
changes() { grep -c '"text"' "$VX_TMP/field.log"; }
more_changes() { [ "$(changes)" -gt "$1" ]; }

figures=(); legs_insert=(); legs_field=()
for round in $(seq "$ROUNDS"); do
  presses=$(count main ptt-press); spectra=$(count overlay mic-spectrum); idles=$(count main flow-idle)
  before=$(changes)
  xdotool keydown ctrl+shift+space
  vx_wait 20 at_least main ptt-press $((presses + 1)) || vx_fail "round $round: no ptt-press"
  vx_wait 10 at_least overlay mic-spectrum $((spectra + 1)) || vx_fail "round $round: not recording"
  paplay -d vsink --raw --format=s16le --rate=16000 --channels=1 "$RECORDING"
  sleep 0.3
  # The release is Space coming up (the host ends the hold on it); the clock is read as soon as
  # xdotool has sent it, and Ctrl and Shift follow.
  xdotool keyup space
  released=$(date +%s.%N)
  xdotool keyup ctrl shift
  vx_wait 20 more_changes "$before" || vx_fail "round $round: no text in the field"
  vx_wait 10 at_least main flow-idle $((idles + 1)) || vx_fail "round $round: no flow-idle"
  landed=$(grep '"text"' "$VX_TMP/field.log" | sed -n "$((before + 1))p" | jq -r .t)
  figures+=("$(awk -v a="$released" -v b="$landed" 'BEGIN { printf "%.0f", (b - a) * 1000 }')")
  # The round's two legs, both on the wall clock: release → the page asks for the insertion (the
  # release reaching the page, the take finished, transcription and clean-up), → the text is in
  # the field (the host's paste, its 120 ms delay included).
  read -r to_insert to_field < <(node -e '
    const lines = require(process.env.VX_READ_RECORDS)(process.argv[1]);
    const n = Number(process.argv[2]), released = 1000 * Number(process.argv[3]), landed = 1000 * Number(process.argv[4]);
    const insert = lines.filter((l) => l.kind === "report" && l.data && l.data.round === "insert")[n - 1];
    console.log(insert ? `${Math.round(insert.data.sentAt - released)} ${Math.round(landed - insert.data.sentAt)}` : "? ?");
  ' "$VX_OBSERVE" "$round" "$released" "$landed")
  legs_insert+=("$to_insert"); legs_field+=("$to_field")
  sleep 1.5
done
median_of() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
median=$(median_of "${figures[@]}")
echo "round-host: release → text in the field median $median ms over $ROUNDS rounds (${figures[*]} ms), instant service; goal ≤ 160 ms (of which the paste delay is 120 ms; the release comes from the key's release event, the 50 ms poll only when that is missing)"
echo "round-host: of which release → the page asks for the insertion $(median_of "${legs_insert[@]}") ms, → the text is in the field $(median_of "${legs_field[@]}") ms (medians; the page's clock for events is not used, as it can be tens of ms off the wall clock)"
