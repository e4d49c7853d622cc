#!/usr/bin/env bash
# One dictation end to end, started the way a user starts it (the console window is never
# shown): a private PulseAudio plays a real recording into the default input, the chord is
# held in another application's text field, and the real service transcribes and cleans.
# The field must end up holding exactly the text the round asked the host to insert, once; the
# pill must go listening → processing → listening, the console must send exactly one flow-idle,
# and the overlay must hide after it.
#
# What the recogniser hears is not exact: PocketSphinx may hear "Go forward to ten meters." for
# "go forward ten meters" on one machine and not on another, and a busy machine can lose pieces
# of the live audio ("for an meters"). So what was heard is compared loosely with the recording
# (most of its letters, in order: vx_loosely_heard), and only what the program does with it (the
# text in the field against the text the round produced) is compared exactly.
#
# The take streams to the service while it is spoken, and the transcript comes from the stream;
# with VX_STT_PATH=batch (dictation-batch.sh, the service's stream route switched off) the console
# falls back to sending the whole take at the release, and the round must come out the same. When what was heard
# is far off and the take shows audio lost by the machine, the case runs again (three runs at most).
source "$VOXLET_ROOT/tests/host/lib.sh"
vx_setup

SPOKEN="go forward ten meters"
vx_start_pulse
# With VX_HOST_STARTS_SERVICE=1 (service-started-by-host.sh) nothing answers at the service's
# address when voxlet starts, and voxlet starts the service itself from beside its executable.
if [ "${VX_HOST_STARTS_SERVICE:-}" = 1 ]; then
  VX_SERVICE_PORT=$(node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')
  VX_RECORDING=/usr/share/pocketsphinx/test/data/goforward.raw
  export VX_SERVICE_START=1
else
  vx_start_service
fi
vx_start_field entry 'Dictation Field'
port=$VX_SERVICE_PORT field=$VX_FIELD

# --- The pill reports every state it shows.
cat >"$VX_TMP/pill.js" <<'SCRIPT'
if (window.__voxlet.window.label === 'overlay') window.__vxtest.watchPill();
// The console's messages, so a failed round says why.
if (window.__vxtest.main) window.__vxtest.watchBanners();
SCRIPT
cat "$vx_here/round_probe.js" "$VX_TMP/pill.js" >"$VX_TMP/case.js"
VX_EXTRA_SCRIPT=$VX_TMP/case.js VOXLET_SERVICE_URL="http://127.0.0.1:$port" vx_start_voxlet
if [ "${VX_HOST_STARTS_SERVICE:-}" = 1 ]; then
  vx_wait 90 vx_has 'r.kind === "host" && r.event === "service" && r.state === "running"' \
    || vx_fail "voxlet did not start the service: $(grep '"service"' "$VX_OBSERVE")"
  curl -fsS "http://127.0.0.1:$port/healthz" >/dev/null || vx_fail "the started service does not answer"
fi

field_active() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$field" ]; }
xdotool windowactivate --sync "$field" 2>/dev/null || true
vx_wait 30 field_active || vx_fail "the text field did not get the focus"

seen() { vx_count "r.kind === 'observe' && r.window === '$1' && r.event === '$2'"; }
# For vx_wait: the count is taken afresh on every try.
seen_at_least() { [ "$(seen "$1" "$2")" -ge "$3" ]; }
overlay_hidden() { [ "$(vx_overlay_state | cut -d' ' -f3)" = IsUnMapped ]; }


# --- Hold the chord, speak, let go (lib.sh waits for the page to record, plays the recording
# and lets go once the page has heard the silence after it); the screen is taken mid-speech.
VX_HOLD_SCREENSHOT=$TEST_OUTPUT/dictation-listening.png vx_hold_and_speak
vx_wait 30 seen_at_least main ptt-release 1 || vx_fail "no ptt-release reached the console"
import -window root "$TEST_OUTPUT/dictation-processing.png" 2>/dev/null || true

# --- What the round produced: the transcript, the clean-up and the one insertion it asked for.
vx_wait 120 vx_round_text insert \
  || vx_fail "the round asked for no insertion; transcript: $(vx_round_text transcribe), clean-up: $(vx_round_text clean), banners: $(grep banner "$VX_OBSERVE" | tail -2)"
heard=$(vx_round_text transcribe) || vx_fail "no transcription answer was reported"
cleaned=$(vx_round_text clean) || vx_fail "no clean-up answer was reported"
inserted=$(vx_round_text insert)
stt_path=$(vx_value "r.kind === 'report' && r.data && r.data.round === 'transcribe'" r.data.path)
[ "$stt_path" = "${VX_STT_PATH:-stream}" ] \
  || vx_fail "the take was transcribed the $stt_path way, expected ${VX_STT_PATH:-stream}; stream: $(grep stream-closed "$VX_OBSERVE" | tail -1)"
echo "heard ($stt_path): \"$heard\"; cleaned: \"$cleaned\"; inserted: \"$inserted\""
vx_round_audio
# Loose: the recogniser heard the recording's words, and the clean-up kept them.
if ! vx_loosely_heard "$SPOKEN" "$heard"; then
  vx_again_if_audio_lost
  vx_fail "the recogniser heard \"$heard\" for \"$SPOKEN\"; $(vx_round_audio)"
fi
vx_loosely_heard "$SPOKEN" "$inserted" || vx_fail "the round inserted \"$inserted\" for \"$SPOKEN\""
# Exact: a fresh profile has no snippets, so the round inserts the service's clean-up as it came.
[ "$inserted" = "$(printf '%s' "$cleaned" | sed 's/^[[:space:]]*//; s/[[:space:]]*$//')" ] \
  || vx_fail "the round inserted \"$inserted\", but the clean-up answered \"$cleaned\""

# --- The text lands in the field, once: it holds exactly that text, and nothing follows it.
vx_until 30 'test "$(vx_field_text)" = "$inserted"' \
  || vx_fail "the field holds \"$(vx_field_text)\", expected \"$inserted\"; flow-idle: $(grep flow-idle "$VX_OBSERVE" | head -3)"
vx_wait 30 seen_at_least main flow-idle 1 || vx_fail "no flow-idle"
# The page asks for its insertions before it ends the round, so by now all of them are reported.
[ "$(vx_count "r.kind === 'report' && r.data && r.data.round === 'insert'")" = 1 ] \
  || vx_fail "the round asked for more than one insertion: $(grep '"round":"insert"' "$VX_OBSERVE")"
vx_wait 30 overlay_hidden || vx_fail "the overlay stayed up after the round"
hidden_at=$(date +%s%3N)
idle_at=$(vx_value "r.kind === 'observe' && r.window === 'main' && r.event === 'flow-idle'" 'Math.round(r.at)') \
  || vx_fail "no flow-idle reached the console"
vx_quiet "$VX_TMP/field.log" 1 || vx_fail "the field kept changing: $(tail -n 5 "$VX_TMP/field.log")"
text=$(vx_field_text)
[ "$text" = "$inserted" ] || vx_fail "the field holds \"$text\", expected \"$inserted\""
[ "$(seen main flow-idle)" = 1 ] || vx_fail "expected one flow-idle, got $(seen main flow-idle)"
[ "$(vx_count "r.kind === 'observe' && r.window === 'main' && r.event === 'flow-idle' && typeof r.payload.ms === 'number'")" = 1 ] \
  || vx_fail "the round's flow-idle carries no time: $(grep flow-idle "$VX_OBSERVE")"
[ "$(seen overlay mic-spectrum)" -ge 1 ] || vx_fail "the pill got no mic-spectrum while recording"
pill_states() {
  vx_values "r.kind === 'report' && r.window === 'overlay' && r.data && r.data.pill" r.data.pill | uniq | paste -sd ' ' -
}
# The pill's last step back to listening is reported by the overlay page on its own schedule.
vx_until 30 '[[ "$(pill_states)" == *"listening processing listening" ]]' || vx_fail "the pill went: $(pill_states)"
states=$(pill_states)
[ "$(xdotool getactivewindow)" = "$field" ] || vx_fail "the focus moved away from the text field"
# Started the way a user starts it, with the microphone granted and nobody to sign in: the console
# stays in the tray.
! vx_main_visible || vx_fail "the console window showed itself"
import -window root "$TEST_OUTPUT/dictation-done.png" 2>/dev/null || true
echo "dictation: \"$text\" pasted once; pill: $states; one flow-idle; overlay hidden by $((hidden_at - idle_at)) ms after it"

# The service voxlet started goes when voxlet quits.
if [ "${VX_HOST_STARTS_SERVICE:-}" = 1 ]; then
  kill -TERM "$VX_PID"
  timeout 60 tail --pid="$VX_PID" -f /dev/null || vx_fail "SIGTERM did not end voxlet"
  vx_until 30 '! curl -fsS "http://127.0.0.1:$port/healthz" >/dev/null 2>&1' || vx_fail "the service voxlet started outlived it"
  [ -z "$(pgrep -f -- "voxlet-service --listen=127.0.0.1:$port" || true)" ] || vx_fail "the service process is still there"
  echo "the service voxlet started on port $port ended with it"
fi
