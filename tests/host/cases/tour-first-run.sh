#!/usr/bin/env bash
# The setup tour at the first start without an account: the console window shows itself with the
# tour and takes the focus; the chord on the shortcut step lights the keys and pastes nothing; a
# real round (a private PulseAudio microphone, the real service) on the practice step enables its
# button; "Start dictating" closes the tour, and the next start shows neither tour nor window.
source "$VOXLET_ROOT/tests/host/lib.sh"
vx_setup

vx_start_pulse
vx_start_service
vx_start_field entry 'Tour Field'
port=$VX_SERVICE_PORT field=$VX_FIELD

# The console reports the tour as it changes and walks it the way a user would: it answers the
# steps that need no chord itself, and waits on the shortcut and practice steps for what the
# chord and the microphone bring.
cat >"$VX_TMP/tour.js" <<'SCRIPT'
if (window.__voxlet.window.label === 'main') {
  const report = (data) => window.__voxlet.testReport({ probe: 'tour', ...data });
  let last = '';
  const click = (label) => [...document.querySelectorAll('.tour-card button')].find((b) => b.textContent === label && !b.disabled)?.click();
  const look = () => {
    const tour = document.querySelector('.tour');
    const primary = document.querySelector('.tour-primary');
    const state = tour ? {
      step: tour.dataset.step, lit: !!document.querySelector('.tour-keys.lit'),
      primary: primary?.textContent ?? null, disabled: primary ? primary.disabled : null,
      reply: document.querySelector('.tour-reply')?.textContent ?? null,
    } : { step: null, onboarded: localStorage.getItem('voxlet.onboarded'), sidebar: !!document.querySelector('.sidebar') };
    const text = JSON.stringify(state);
    if (text === last) return;
    last = text;
    report(state);
    // Each step is answered a moment after it was reported, so the test sees every one.
    setTimeout(() => {
      if (!tour) return;
      ({
        welcome: () => click("Let's set you up"),
        // The case's microphone may hear nothing: Skip goes on either way.
        mic: () => click('Skip'),
        shortcut: () => click('It lit up — continue'),
        language: () => click('Continue'),
        practice: () => click('Well done — continue'),
        list: () => click('Skip'),
        consent: () => click('Continue'),
        // Later, so the test can take its picture of the last step first.
        done: () => setTimeout(() => click('Start dictating'), 2000),
      })[state.step]?.();
    }, 300);
  };
  const start = () => {
    new MutationObserver(look).observe(document.body, { childList: true, subtree: true, attributes: true, characterData: true });
    look();
  };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start); else start();
}
SCRIPT

# With the round probe, so a far-off reply can be told from audio the machine lost.
cat "$vx_here/round_probe.js" "$VX_TMP/tour.js" >"$VX_TMP/case.js"

seen_step() { vx_has "r.kind === 'report' && r.data.probe === 'tour' && r.data.step === '$1' ${2:+&& $2}"; }
main_active() { [ "$(xdotool getactivewindow getwindowname 2>/dev/null)" = Voxlet ]; }

VX_FIRST_RUN=1 VX_EXTRA_SCRIPT=$VX_TMP/case.js VOXLET_SERVICE_URL="http://127.0.0.1:$port" vx_start_voxlet
vx_wait 60 seen_step welcome || vx_fail "the tour did not open at the first start"
vx_wait 60 vx_main_visible || vx_fail "the console window did not show itself with the tour"
vx_wait 60 main_active || vx_fail "the console window did not take the focus (active: $(xdotool getactivewindow getwindowname 2>/dev/null))"
sleep 0.5
import -window root "$TEST_OUTPUT/tour-welcome.png" 2>/dev/null || true

# --- The shortcut step: the chord from another application lights the keys and pastes nothing.
vx_wait 60 seen_step shortcut || vx_fail "the tour did not reach the shortcut step"
seen() { vx_count "r.kind === 'observe' && r.window === '$1' && r.event === '$2'"; }
xdotool windowactivate --sync "$field" 2>/dev/null || true
vx_until 60 '[ "$(xdotool getactivewindow)" = "$field" ]' || vx_fail "the text field did not get the focus"
xdotool keydown ctrl+shift+space
vx_wait 60 seen_step shortcut 'r.data.lit' || vx_fail "the chord did not light the keys"
sleep 0.5
xdotool keyup space ctrl shift
vx_until 60 '[ "$(seen main flow-idle)" -ge 1 ]' || vx_fail "no flow-idle after the press on the shortcut step"
import -window root "$TEST_OUTPUT/tour-shortcut-lit.png" 2>/dev/null || true
vx_quiet "$VX_OBSERVE" 1 || true
[ "$(seen main flow-idle)" = 1 ] || vx_fail "the press on the shortcut step gave $(seen main flow-idle) flow-idles"
! grep -q '"text"' "$VX_TMP/field.log" || vx_fail "the press on the shortcut step pasted: $(cat "$VX_TMP/field.log")"

# --- The practice step: a real round in the field enables "Well done — continue".
vx_wait 60 seen_step practice "r.data.disabled === true" || vx_fail "the tour did not reach the practice step"
xdotool windowactivate --sync "$field" 2>/dev/null || true
vx_until 60 '[ "$(xdotool getactivewindow)" = "$field" ]' || vx_fail "the text field did not get the focus"
vx_hold_and_speak
vx_wait 60 seen_step practice "r.data.disabled === false && r.data.primary === 'Well done — continue'" \
  || vx_fail "the round on the practice step did not enable its button: $(grep '"probe":"tour"' "$VX_OBSERVE" | tail -3)"
# Exact: the field holds what the round produced, which the step shows as its reply. Loose: that
# reply is the recording's words as the recogniser heard them.
reply=$(vx_value "r.kind === 'report' && r.data && r.data.probe === 'tour' && r.data.step === 'practice'
  && typeof r.data.reply === 'string' && r.data.reply" r.data.reply) || true
[ -n "$reply" ] || vx_fail "the practice step showed no reply"
vx_until 60 'test "$(vx_field_text)" = "$reply"' || vx_fail "the round under the tour pasted \"$(vx_field_text)\", its reply was \"$reply\""
# When it is far off and the take shows audio lost by the machine, the case runs again.
if ! vx_loosely_heard "go forward ten meters" "$reply"; then
  vx_again_if_audio_lost
  vx_fail "the recogniser heard \"$reply\" for \"go forward ten meters\"; $(vx_round_audio)"
fi

# --- The last step: "Start dictating" closes the tour and stores the mark.
vx_wait 60 seen_step done || vx_fail "the tour did not reach its last step"
sleep 0.6
import -window root "$TEST_OUTPUT/tour-done.png" 2>/dev/null || true
vx_wait 60 vx_has "r.kind === 'report' && r.data.probe === 'tour' && r.data.step === null && r.data.onboarded === '1'" \
  || vx_fail "Start dictating did not close the tour and store the mark"

# --- The next start: no tour, and the console window stays in the tray.
sleep 1.5
kill "$VX_PID"
vx_wait 60 bash -c "! kill -0 $VX_PID" || kill -9 "$VX_PID" 2>/dev/null || true
: >"$VX_OBSERVE"
VX_FIRST_RUN=1 VX_EXTRA_SCRIPT=$VX_TMP/case.js VOXLET_SERVICE_URL="http://127.0.0.1:$port" vx_start_voxlet
vx_wait 60 vx_has "r.kind === 'report' && r.data.probe === 'tour' && r.data.sidebar" || vx_fail "the console did not report after the restart"
sleep 2
! seen_step welcome || vx_fail "the tour opened again after it was finished"
! vx_main_visible || vx_fail "the console window showed itself after the tour was finished"
echo "tour: shown and focused at the first start; chord lit the keys without pasting; a real round enabled practice; finished and gone after a restart"
