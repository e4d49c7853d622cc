# Helpers for the host's end-to-end cases; source it from a case running under run.sh.
#   vx_setup                  private home and XDG folders in $VX_TMP; everything started through
#                             vx_spawn is killed when the case exits, even on failure
#   vx_spawn NAME CMD...      starts CMD in the background, logs to $VX_TMP/NAME.log, sets VX_LAST_PID
#   vx_start_voxlet [ARGS]    starts build/voxlet observed into $VX_OBSERVE; sets VX_PID and waits
#                             until start-up finished. A fake tray host runs first unless
#                             VX_NO_TRAY=1; the host starts no service unless VX_SERVICE_START=1.
#   vx_page_values NAME=VALUE...  strings for the page scripts (window.__vxtest.values)
#   vx_wait TIMEOUT CMD...    retries CMD every 0.1 s until it succeeds or TIMEOUT seconds pass
#   vx_count FILTER           how many observation lines match the jq-like FILTER (a JS predicate
#                             over `r`, e.g. 'r.event === "ptt-press" && r.window === "main"'); a
#                             FILTER that throws on a line fails the case at once inside vx_wait,
#                             and so does a page helper that threw (page_helpers.js)
#   vx_values FILTER EXPR     EXPR of each matching line (vx_value: of the first)
#   vx_mark NAME              writes a mark into the observation file (see vx_count_before,
#                             vx_since)
#   vx_quiet FILE SECONDS     waits until FILE has not changed for SECONDS (nothing more arrives)
#   vx_fail MESSAGE           prints MESSAGE and the logs, then exits 1
#
# Deadlines here are generous on purpose: they only decide how long a broken case takes to fail,
# and a fresh or loaded machine can be many times slower than the one a case was written on.
set -eEuo pipefail

# A command that fails outside a condition ends the case (set -e); say which one and where, with
# the logs, so a case never fails without a reason. Failures inside a subshell (a command
# substitution, a pipeline's part) are left to the command that runs it, which fails in turn. A
# script that turned set -e off (the benches) keeps going as it asked.
vx_on_error() {
  local status=$1 command=$2 where=$3
  [[ $- == *e* ]] && [ "$BASH_SUBSHELL" -eq 0 ] || return 0
  trap - ERR
  vx_fail "\`$command\` exited with $status at $where"
}
trap 'vx_on_error $? "$BASH_COMMAND" "${BASH_SOURCE[0]##*/}:$LINENO"' ERR

vx_pids=()

vx_cleanup() {
  local pid
  for pid in "${vx_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${vx_pids[@]}"; do
    for _ in $(seq 30); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
  [ -n "${VX_TMP:-}" ] && { rm -rf "$VX_TMP" 2>/dev/null || rm -rf "$VX_TMP" 2>/dev/null || true; }
}

vx_setup() {
  VX_TMP=$(mktemp -d /tmp/voxlet-host-test.XXXXXX)
  export HOME=$VX_TMP/home
  export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
  mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME/applications" "$XDG_CACHE_HOME"
  # Caches that only depend on the machine (fonts, compiled shaders) are shared between cases
  # and warmed once by run.sh, so no case pays for a cold one against its deadlines. Nothing a
  # case writes about its own state lives there.
  if [ -n "${VX_SHARED_CACHE:-}" ]; then
    local shared
    for shared in fontconfig mesa_shader_cache; do
      mkdir -p "$VX_SHARED_CACHE/$shared"
      ln -s "$VX_SHARED_CACHE/$shared" "$XDG_CACHE_HOME/$shared"
    done
  fi
  VX_OBSERVE=$VX_TMP/observe.jsonl
  : >"$VX_OBSERVE"
  trap vx_cleanup EXIT
}

vx_spawn() {
  local name=$1; shift
  # Emptied here rather than by the background job's own redirection, which may come after the
  # caller has already looked in the log: a log left by an earlier process of the same name
  # would then answer for the new one.
  : >"$VX_TMP/$name.log"
  "$@" >>"$VX_TMP/$name.log" 2>&1 &
  VX_LAST_PID=$!
  vx_pids+=("$VX_LAST_PID")
}

# The status with which vx_count (and so vx_has) says that its condition threw: a broken
# condition fails the case at once with the condition's message, instead of counting as "not
# yet" until the deadline and then blaming the product.
vx_condition_broken=86

vx_wait() {
  local limit=$1; shift
  local deadline=$((SECONDS + limit)) status
  while true; do
    status=0
    "$@" >/dev/null 2>"$VX_TMP/wait.err" || status=$?
    [ "$status" != 0 ] || return 0
    [ "$status" != "$vx_condition_broken" ] || vx_fail "$(cat "$VX_TMP/wait.err")"
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.1
  done
}

vx_quiet() {
  local file=$1 quiet=$2 last now stable_since=$SECONDS deadline=$((SECONDS + 60))
  last=$(stat -c '%s %Y' "$file" 2>/dev/null || true)
  while [ $((SECONDS - stable_since)) -lt "$quiet" ]; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.1
    now=$(stat -c '%s %Y' "$file" 2>/dev/null || true)
    [ "$now" = "$last" ] || { last=$now; stable_since=$SECONDS; }
  done
}

# Like vx_wait, for a condition written as one shell string: it is evaluated afresh on every try,
# so command substitutions in it ("$(seen …)") are re-read rather than fixed at the first call.
vx_until() {
  local limit=$1; shift
  vx_wait "$limit" eval "$*"
}

vx_count() {
  node -e '
    const { readRecords, condition, failOnPageError } = require(process.env.VX_READ_RECORDS);
    const broken = Number(process.argv[3]);
    const test = condition(process.argv[2], broken);
    console.log(failOnPageError(readRecords(process.argv[1]), broken).filter(test).length);
  ' "$VX_OBSERVE" "$1" "$vx_condition_broken"
}

vx_has() { local count; count=$(vx_count "$1") || return; [ "$count" -ge "${2:-1}" ]; }

# vx_mark NAME appends {"kind":"mark","name":NAME} to the observation file. The host appends its
# lines to the same file, so a line after the mark was written after the case got there: this
# orders "before" and "after" without reading any clock. vx_count_before NAME FILTER counts the
# lines matching FILTER that came before the mark.
vx_mark() { printf '{"kind":"mark","name":"%s"}\n' "$1" >>"$VX_OBSERVE"; }
vx_count_before() {
  node -e '
    const { readRecords, condition, failOnPageError } = require(process.env.VX_READ_RECORDS);
    const broken = Number(process.argv[4]);
    const lines = failOnPageError(readRecords(process.argv[1]), broken);
    const mark = lines.findIndex((r) => r.kind === "mark" && r.name === process.argv[2]);
    const test = condition(process.argv[3], broken);
    console.log(lines.slice(0, mark < 0 ? lines.length : mark).filter(test).length);
  ' "$VX_OBSERVE" "$1" "$2" "$vx_condition_broken"
}
# vx_values FILTER EXPR prints EXPR of every line matching FILTER, one line each; vx_value
# FILTER EXPR only that of the first, and fails while no line matches.
vx_values() {
  node -e '
    const { readRecords, condition, expression } = require(process.env.VX_READ_RECORDS);
    const broken = Number(process.argv[4]);
    const test = condition(process.argv[2], broken), value = expression(process.argv[3], broken);
    const found = readRecords(process.argv[1]).filter(test);
    if (process.argv[5] === "first" && !found.length) process.exit(1);
    for (const r of process.argv[5] === "first" ? found.slice(0, 1) : found) console.log(String(value(r)));
  ' "$VX_OBSERVE" "$1" "$2" "$vx_condition_broken" "${3:-all}"
}
vx_value() { vx_values "$1" "$2" first; }
# vx_since NAME FILTER prints the lines matching FILTER that came after the mark, one compact
# JSON line each, for a failure's message.
vx_since() {
  node -e '
    const { readRecords, condition } = require(process.env.VX_READ_RECORDS);
    const lines = readRecords(process.argv[1]);
    const mark = lines.findIndex((r) => r.kind === "mark" && r.name === process.argv[2]);
    const test = condition(process.argv[3], Number(process.argv[4]));
    for (const r of lines.slice(mark + 1).filter(test)) {
      const { kind, at, ...rest } = r;
      console.log(JSON.stringify(rest));
    }
  ' "$VX_OBSERVE" "$1" "$2" "$vx_condition_broken"
}

# A private sound server whose default input is whatever is played into the sink `vsink`
# (paplay -d vsink …): a null sink, and its monitor remapped as a source, since WebKit skips
# sources of class "monitor". Exports PULSE_SERVER for the programs started after it.
vx_start_pulse() {
  export PULSE_SERVER=unix:$VX_TMP/pulse.sock
  vx_spawn pulseaudio pulseaudio --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disable-shm=yes -n \
    --load="module-native-protocol-unix auth-anonymous=1 socket=$VX_TMP/pulse.sock" \
    --load="module-null-sink sink_name=vsink rate=48000" \
    --load="module-remap-source master=vsink.monitor source_name=vmic" \
    --load="module-always-sink"
  vx_wait 60 pactl info || vx_fail "the private PulseAudio did not start"
  pactl set-default-source vmic
  pactl set-default-sink vsink
}

# The real service with the offline engines on a free port, and the recording the rounds play
# (pocketsphinx's own "go forward ten meters"). Sets VX_SERVICE_PORT and VX_RECORDING.
vx_start_service() {
  local bin=${VOXLET_SERVICE_BIN:-$BUILD/voxlet-service}
  VX_RECORDING=/usr/share/pocketsphinx/test/data/goforward.raw
  [ -x "$bin" ] || vx_fail "no service binary at $bin"
  [ -f "$VX_RECORDING" ] || vx_fail "no recording at $VX_RECORDING (package pocketsphinx-testdata)"
  VX_SERVICE_PORT=$(node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')
  # VX_SERVICE_ARGS: further settings of the service, such as --stream-transcribe=0.
  # shellcheck disable=SC2086
  vx_spawn service "$bin" --listen="127.0.0.1:$VX_SERVICE_PORT" --data-dir="$VX_TMP/service" \
    --stt-engine=sphinx --clean-engine=rules --sphinx-workers=1 ${VX_SERVICE_ARGS:-}
  vx_wait 60 curl -fsS "http://127.0.0.1:$VX_SERVICE_PORT/healthz" || vx_fail "the service did not come up"
}

# The first window `xdotool search ARGS...` finds, waiting up to 60 s for one. A search also fails
# by itself when a window goes away while it walks the tree (BadWindow); it is then tried again.
vx_window() {
  local id deadline=$((SECONDS + 60))
  until id=$(xdotool search "$@" 2>/dev/null | head -1) && [ -n "$id" ]; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.1
  done
  echo "$id"
}

# A text field (KIND entry or textview) titled "$2" whose log ($VX_TMP/field.log) gets one
# {"text": ...} line per change. Sets VX_FIELD to its window.
vx_start_field() {
  vx_spawn field /usr/bin/python3 "$vx_here/watched_field.py" "$1" "$2"
  vx_wait 60 grep -q ready "$VX_TMP/field.log" || vx_fail "the text field did not start"
  VX_FIELD=$(vx_window --limit 1 --name "^$2\$") || vx_fail "no text field window"
}

# The text the field started by vx_start_field holds now, from the last line of its log.
vx_field_text() { grep '^{' "$VX_TMP/field.log" | tail -n 1 | jq -r .text; }

# True when the console window `main` is viewable on screen (a parked console view lives far off-screen).
vx_main_visible() {
  [ -n "$(xdotool search --onlyvisible --name '^Voxlet$' 2>/dev/null | while read -r id; do
    xwininfo -id "$id" | awk '/Absolute upper-left X/ {x=$4} /Width/ {w=$2} END {if (x > -1000 && w >= 1000) print "visible"}'; done)" ]
}

vx_fail() {
  echo "FAIL: $*" >&2
  local log
  for log in "${VX_TMP:-/nonexistent}"/*.log "${VX_OBSERVE:-}"; do
    [ -f "$log" ] || continue
    echo "==> $(basename "$log")" >&2
    tail -n 40 "$log" >&2
  done
  exit 1
}

vx_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
export VX_READ_RECORDS=$vx_here/observations.js

vx_started_or_dead() { vx_has 'r.kind === "host" && r.event === "started"' || ! kill -0 "$VX_PID" 2>/dev/null; }

# VX_EXTRA_SCRIPT (a .js file) is injected into both pages after the readiness report and the
# page helpers (page_helpers.js: window.__vxtest). With
# VX_QUIET_CONSOLE=1 the console page's own window requests are dropped (quiet_console.js).
# The profile counts as having finished the setup tour (onboarded.js) unless VX_FIRST_RUN=1.
# vx_page_values NAME=VALUE... hands strings to the page scripts of the next vx_start_voxlet as
# window.__vxtest.values.NAME, so a case's script needs no quoting of its own.
vx_page_values() {
  node -e '
    const values = {};
    for (const pair of process.argv.slice(1)) values[pair.slice(0, pair.indexOf("="))] = pair.slice(pair.indexOf("=") + 1);
    console.log("Object.assign(window.__vxtest.values, " + JSON.stringify(values) + ");");
  ' "$@" >>"$VX_TMP/page-values.js"
}

vx_start_voxlet() {
  local quiet= onboarded=$vx_here/onboarded.js
  [ "${VX_QUIET_CONSOLE:-}" = 1 ] && quiet=$vx_here/quiet_console.js
  [ "${VX_FIRST_RUN:-}" = 1 ] && onboarded=
  [ "${VX_NO_TRAY:-}" = 1 ] || [ -n "${VX_TRAY_PID:-}" ] || vx_start_tray_watcher
  local no_service_start=1
  [ "${VX_SERVICE_START:-}" = 1 ] && no_service_start=
  touch "$VX_TMP/page-values.js"
  cat "$vx_here/ready.js" "$vx_here/page_helpers.js" "$VX_TMP/page-values.js" ${onboarded:+"$onboarded"} ${quiet:+"$quiet"} ${VX_EXTRA_SCRIPT:+"$VX_EXTRA_SCRIPT"} >"$VX_TMP/test-script.js"
  VOXLET_TEST_OBSERVE=$VX_OBSERVE VOXLET_TEST_SCRIPT=$VX_TMP/test-script.js \
    VOXLET_TEST_NO_SERVICE_START=$no_service_start vx_spawn voxlet "$BUILD/voxlet" "$@"
  VX_PID=$VX_LAST_PID
  vx_wait 90 vx_started_or_dead || true
  kill -0 "$VX_PID" 2>/dev/null || vx_fail "voxlet exited during start-up"
  vx_wait 90 vx_has 'r.kind === "host" && r.event === "started"' || vx_fail "voxlet did not finish start-up"
  # The pages load after start-up; wait until both bridges are there.
  local page
  for page in main overlay; do
    vx_wait 90 vx_has "r.kind === \"report\" && r.data === \"ready\" && r.window === \"$page\"" \
      || vx_fail "the $page page did not load"
  done
}

# Starts the fake tray watcher; registrations land in $VX_TMP/tray.txt.
vx_start_tray_watcher() {
  vx_spawn tray-watcher /usr/bin/python3 "$vx_here/fake_tray_watcher.py" "$VX_TMP/tray.txt"
  VX_TRAY_PID=$VX_LAST_PID
  vx_wait 60 grep -q ready "$VX_TMP/tray-watcher.log" || vx_fail "the fake tray watcher did not start"
}

# Starts the test pad (a GTK text window named "$1") and waits until it is mapped and active.
vx_start_pad() {
  vx_spawn pad /usr/bin/python3 "$vx_here/test_pad.py" "$1"
  vx_wait 60 grep -q ready "$VX_TMP/pad.log" || vx_fail "the test pad did not start"
  VX_PAD_WINDOW=$(vx_window --limit 1 --name "^$1\$") || vx_fail "no test pad window"
  xdotool windowactivate --sync "$VX_PAD_WINDOW" 2>/dev/null || true
  vx_until 30 'test "$(xdotool getactivewindow 2>/dev/null)" = "$VX_PAD_WINDOW"' || vx_fail "the test pad did not get the focus"
}

# The overlay is an override-redirect window of 220x104: prints "x y mapped" for it.
vx_overlay_state() {
  local id
  for id in $(xdotool search --name '^Voxlet$' 2>/dev/null); do
    local info; info=$(xwininfo -id "$id" 2>/dev/null) || continue
    grep -q 'Width: 220$' <<<"$info" && grep -q 'Height: 104$' <<<"$info" || continue
    local x y state
    x=$(awk '/Absolute upper-left X/ {print $4}' <<<"$info")
    y=$(awk '/Absolute upper-left Y/ {print $4}' <<<"$info")
    state=$(awk '/Map State/ {print $3}' <<<"$info")
    echo "$x $y $state"
    return 0
  done
  return 1
}

# A dictation set-up for cases that hold the chord over real speech: the private PulseAudio, the
# service, and voxlet pointed at it with the round probe and take_probe.js (plus VX_EXTRA_SCRIPT).
vx_start_dictation_host() {
  vx_start_pulse
  vx_start_service
  cat "$vx_here/round_probe.js" "$vx_here/take_probe.js" ${VX_EXTRA_SCRIPT:+"$VX_EXTRA_SCRIPT"} >"$VX_TMP/dictation.js"
  VX_EXTRA_SCRIPT=$VX_TMP/dictation.js VOXLET_SERVICE_URL="http://127.0.0.1:$VX_SERVICE_PORT" vx_start_voxlet "$@"
}

# Holds Ctrl+Shift+Space, plays the recording into the microphone once the page records, and lets
# go once the page has heard the silence after it. Sets VX_HOLD_MS to how long the chord was held.
# VX_CHORD_DOWN and VX_CHORD_UP name the commands that press and let go of the chord (xdotool's
# by default; a Wayland case has its seat's keyboard do it).
vx_hold_and_speak() {
  local pressed_at played_at
  local presses; presses=$(vx_count "r.kind === 'observe' && r.window === 'main' && r.event === 'ptt-press'")
  local frames; frames=$(vx_count "r.kind === 'observe' && r.window === 'overlay' && r.event === 'mic-spectrum'")
  pressed_at=$(date +%s%3N)
  ${VX_CHORD_DOWN:-xdotool keydown ctrl+shift+space}
  vx_wait 60 vx_has "r.kind === 'observe' && r.window === 'main' && r.event === 'ptt-press'" $((presses + 1)) \
    || vx_fail "no ptt-press reached the console"
  vx_wait 90 vx_has "r.kind === 'observe' && r.window === 'overlay' && r.event === 'mic-spectrum'" $((frames + 1)) \
    || vx_fail "the console did not start recording"
  local playing_from; playing_from=$(date +%s%3N)
  paplay -d vsink --raw --format=s16le --rate=16000 --channels=1 "$VX_RECORDING" & local player=$!
  # With VX_HOLD_SCREENSHOT set, the screen is taken once the pill shows the speech.
  if [ -n "${VX_HOLD_SCREENSHOT:-}" ]; then
    vx_wait 30 vx_has "r.kind === 'observe' && r.window === 'overlay' && r.event === 'mic-spectrum' && r.at > $playing_from
      && Array.isArray(r.payload) && r.payload.some((v) => v > 0.2)" || true
    import -window root "$VX_HOLD_SCREENSHOT" 2>/dev/null || true
  fi
  wait "$player" || vx_fail "paplay failed"
  played_at=$(date +%s%3N)
  vx_wait 30 vx_has "r.kind === 'observe' && r.window === 'overlay' && r.event === 'mic-spectrum' && r.at > $played_at + 300
    && Array.isArray(r.payload) && r.payload.every((v) => v < 0.05)" \
    || vx_fail "the page never heard the silence after the recording: $(grep mic-spectrum "$VX_OBSERVE" | tail -3)"
  ${VX_CHORD_UP:-xdotool keyup space ctrl shift}
  VX_HOLD_MS=$(($(date +%s%3N) - pressed_at))
}

# vx_loosely_heard SPOKEN HEARD: the letters of HEARD, in order, follow those of SPOKEN for at
# least half of each (the longest common subsequence of the two, letters and digits only, any
# case). The recogniser's words differ between machines ("go for our ten meters"), and on a busy
# machine the live audio path can lose pieces of the take ("for an meters" for "go forward ten
# meters"), so the words are not compared; an empty transcript, silence heard as words or
# another recording fails. What the program does with the words is checked exactly.
vx_loosely_heard() {
  node -e '
    const letters = (s) => (s.toLowerCase().match(/[a-z0-9]/g) || []).join("");
    const a = letters(process.argv[1]), b = letters(process.argv[2]);
    let row = new Array(b.length + 1).fill(0);
    for (const ch of a) {
      const next = [0];
      for (let j = 1; j <= b.length; j++) next[j] = ch === b[j - 1] ? row[j - 1] + 1 : Math.max(row[j], next[j - 1]);
      row = next;
    }
    const common = row[b.length];
    process.exit(b.length > 0 && 2 * common >= a.length && 2 * common >= b.length ? 0 : 1);
  ' "$1" "$2"
}

# True when the newest take sent for transcription (round_probe.js) holds digital silence inside
# the speech: a 100 ms stretch below -54 dBFS between its first and last loud ones. The recording
# has none, so such a stretch is audio the machine lost (a web process stalled for longer than
# the capture's buffer: a stall of 0.5 s loses about 0.3 s), not something the recogniser did.
vx_take_lost_audio() {
  node -e '
    const lines = require(process.env.VX_READ_RECORDS)(process.argv[1]);
    const takes = lines.filter((l) => l.kind === "report" && l.data && l.data.round === "audio" && typeof l.data.loud === "string");
    const loud = takes.length ? takes[takes.length - 1].data.loud : "";
    const first = loud.search(/[3-9]/), last = Math.max(...[...loud].map((d, i) => (d >= "3" ? i : -1)));
    process.exit(first >= 0 && loud.slice(first, last + 1).includes("0") ? 0 : 1);
  ' "$VX_OBSERVE"
}

# For a case whose check on the recogniser's words failed: when the machine lost audio from the
# take (vx_take_lost_audio), the case starts again from the beginning, three runs at most, so the
# exact checks of the run that passes all hold for one round; otherwise it returns and the case
# reports its failure.
vx_again_if_audio_lost() {
  vx_take_lost_audio || return 0
  local run=${VX_CASE_RUN:-1}
  [ "$run" -lt 3 ] || vx_fail "the machine lost audio from the take in each of $run runs: $(vx_round_audio | tail -n 1)"
  echo "run $run: the machine lost audio from the take ($(vx_round_audio | tail -n 1)); the case starts again"
  trap - EXIT
  vx_cleanup
  VX_CASE_RUN=$((run + 1)) exec bash "$0"
}

# The round's reports from round_probe.js: vx_round_text KIND [N] prints the text of the Nth
# {round: KIND} report (the first by default) and fails while there is none.
vx_round_text() {
  node -e '
    const lines = require(process.env.VX_READ_RECORDS)(process.argv[1]);
    const found = lines.filter((l) => l.kind === "report" && l.data && l.data.round === process.argv[2]);
    const r = found[Number(process.argv[3]) - 1];
    if (!r) process.exit(1);
    process.stdout.write(String(r.data.text));
  ' "$VX_OBSERVE" "$1" "${2:-1}"
}

# The takes sent for transcription so far, one line each: length and loudness per 100 ms
# (round_probe.js), for the message of a case whose transcript came out short.
vx_round_audio() {
  node -e '
    const lines = require(process.env.VX_READ_RECORDS)(process.argv[1]);
    const takes = lines.filter((l) => l.kind === "report" && l.data && l.data.round === "audio").map((l) => l.data);
    console.log(takes.map((t) => t.error ? `take: ${t.error}` : `take of ${t.ms} ms, loudness per 100 ms: ${t.loud}`).join("\n") || "no take reported");
  ' "$VX_OBSERVE"
}
