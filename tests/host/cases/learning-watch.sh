#!/usr/bin/env bash
# Learning from corrections in the real host: the watch is switched on with the Dictionary tab's
# check box, a real round pastes into a GTK field, the user types a correction into that field,
# the next press reads the field back (AT-SPI) and the console offers the typed word as a chip;
# "+ " saves it with its notice. Then an edit of the newest history row is learnt without a click.
source "$VOXLET_ROOT/tests/host/lib.sh"
vx_setup
unset NO_AT_BRIDGE

vx_start_pulse
vx_start_service
vx_start_field textview 'Correction Field'
port=$VX_SERVICE_PORT field=$VX_FIELD

# The console page, driven the way a user would through its own controls: tick the watch box in
# the Dictionary tab, accept the first chip, then edit the newest history row.
cat >"$VX_TMP/learning.js" <<'SCRIPT'
if (window.__voxlet.window.label === 'main') {
  const v = window.__voxlet;
  const report = (data) => v.testReport(data);
  // Every set_watch the console sends, with the host's answer.
  const invoke = v.invoke.bind(v);
  v.invoke = (command, args) => {
    const answer = invoke(command, args);
    if (command === 'set_watch') Promise.resolve(answer).then((r) => report({ setWatch: args, ok: r }), (e) => report({ setWatch: args, error: String(e) }));
    return answer;
  };
  const later = (ms) => new Promise((ok) => setTimeout(ok, ms));
  const until = async (find) => { for (;;) { const found = find(); if (found) return found; await later(100); } };
  const nav = (name) => [...document.querySelectorAll('.sidebar .nav-item')].find((b) => b.textContent.trim() === name);
  // A banner's words without its dismiss button.
  const message = (banner) => [...banner.childNodes].filter((n) => !(n instanceof Element && n.matches('button'))).map((n) => n.textContent).join('').trim();
  const start = async () => {
    // The console's messages from the start, so a failed round says why.
    new MutationObserver(() => {
      for (const b of document.querySelectorAll('.banner')) report({ banner: message(b) });
    }).observe(document.body, { childList: true, subtree: true, characterData: true });
    (await until(() => nav('Dictionary'))).click();
    const boxes = await until(() => { const b = document.querySelectorAll('label.check input[type=checkbox]'); return b.length === 2 && b; });
    report({ checks: [...boxes].map((b) => b.checked) });
    if (!boxes[1].checked) boxes[1].click();
    await later(100);
    report({ watchKey: localStorage.getItem('voxlet.watch') });
    nav('Dictation').click();
    const chip = await until(() => document.querySelector('.chip-add'));
    report({ chips: [...document.querySelectorAll('.chip-add')].map((c) => c.textContent) });
    chip.click();
    await until(() => [...document.querySelectorAll('.banner')].some((b) => message(b).includes('Saved to My Words')));
    (await until(() => document.querySelector('.history-row:not(.live) .history-text'))).click();
    const box = await until(() => document.querySelector('textarea.history-edit'));
    // A word the English word list does not know, and one it knows written as a name.
    box.value = box.value + ' Kubernetes in Zanzibar';
    box.dispatchEvent(new Event('input', { bubbles: true }));
    report({ edited: box.value });
  };
  addEventListener('error', (e) => report({ pageError: String(e.message) }));
  const run = () => start().catch((error) => report({ scriptError: String(error) }));
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', run); else run();
}
SCRIPT
cat "$vx_here/round_probe.js" "$VX_TMP/learning.js" >"$VX_TMP/case.js"
VX_EXTRA_SCRIPT=$VX_TMP/case.js VOXLET_SERVICE_URL="http://127.0.0.1:$port" vx_start_voxlet

reported() { vx_has "r.kind === 'report' && r.window === 'main' && r.data && ($1)"; }
vx_wait 60 reported "r.data.watchKey === '1'" || vx_fail "the watch box did not store its switch"
reported "JSON.stringify(r.data.checks) === '[true,false]'" || vx_fail "the check boxes did not start as autolearn on, watch off"

field_active() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$field" ]; }
xdotool windowactivate --sync "$field" 2>/dev/null || true
vx_wait 30 field_active || vx_fail "the text field did not get the focus"
seen() { vx_count "r.kind === 'observe' && r.window === '$1' && r.event === '$2'"; }
seen_at_least() { [ "$(seen "$1" "$2")" -ge "$3" ]; }

# --- A real round pastes into the field: the chord is held until the page has heard the
# recording and the silence after it. The correction below needs a pasted text of three words or
# more; the recogniser's words vary from machine to machine, so a shorter one is cleared from the
# field and the round is held again, three rounds at most.
words_in() { node -e 'console.log((process.argv[1].match(/[\p{L}\p{N}][\p{L}\p{N}'"'"'’-]{2,}/gu) || []).length)' "$1"; }
round=0
while :; do
  round=$((round + 1))
  idles=$(seen main flow-idle)
  vx_hold_and_speak
  vx_wait 120 vx_round_text insert "$round" >/dev/null \
    || vx_fail "round $round asked for no insertion; the page reported: $(grep '"report"' "$VX_OBSERVE" | tail -5)"
  pasted=$(vx_round_text insert "$round")
  vx_until 30 'test "$(vx_field_text)" = "$pasted"' || vx_fail "the field holds \"$(vx_field_text)\", expected \"$pasted\""
  vx_wait 30 seen_at_least main flow-idle $((idles + 1)) || vx_fail "no flow-idle after round $round"
  [ "$(words_in "$pasted")" -ge 3 ] && break
  [ "$round" -lt 3 ] || vx_fail "the rounds pasted texts too short to be found again in the field, the last \"$pasted\"; $(vx_round_audio)"
  echo "round $round pasted \"$pasted\", too short to be found again in the field; $(vx_round_audio | tail -n 1)"
  xdotool key --clearmodifiers ctrl+a Delete
  vx_until 30 'test -z "$(vx_field_text)"' || vx_fail "the short text was not cleared from the field: \"$(vx_field_text)\""
done
presses=$(seen main ptt-press)

# --- The user corrects the field by hand (a name typed in before the last word; the transcript
# varies with the recogniser, the correction follows it), then presses the chord again. While the
# chord's grab holds the keyboard the field's toolkit reports no focus, so the host's read of the
# field finishes once the keys are up.
corrected=$(node -e '
  const words = process.argv[1].split(" ");
  words.splice(words.length - 1, 0, "Kowalski");
  console.log(words.join(" "));
' "$pasted")
xdotool windowactivate --sync "$field" 2>/dev/null || true
vx_wait 30 field_active || vx_fail "the text field did not get the focus back"
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 20 "$corrected"
vx_until 30 'test "$(vx_field_text)" = "$corrected"' || vx_fail "the correction did not reach the field: \"$(vx_field_text)\""
xdotool keydown ctrl+shift+space
vx_wait 30 seen_at_least main ptt-press $((presses + 1)) || vx_fail "no ptt-press after the correction"
xdotool keyup space ctrl shift
vx_wait 30 vx_has "r.kind === 'observe' && r.window === 'main' && r.event === 'box-text' && r.payload.includes('Kowalski')" \
  || vx_fail "no box-text with the corrected field: $(grep box-text "$VX_OBSERVE" | tail -3); the page reported: $(grep '"report"' "$VX_OBSERVE" | tail -8)"

# --- The typed word is offered; "+ " saves it with its notice.
vx_wait 30 reported "JSON.stringify(r.data.chips) === '[\"+ Kowalski\"]'" \
  || vx_fail "no chip for the corrected word: $(grep chips "$VX_OBSERVE")"
vx_wait 30 reported "r.data.banner === 'Saved to My Words: Kowalski'" || vx_fail "no notice after + Kowalski"

# --- An edit of the newest history row is learnt without a click (4 s after the last keystroke).
vx_wait 30 reported "typeof r.data.edited === 'string'" || vx_fail "the history row was not edited"
vx_wait 30 reported "r.data.banner === 'Learned: Kubernetes, Zanzibar'" || vx_fail "the edit was not learnt: $(grep banner "$VX_OBSERVE" | tail -3)"
echo "learning: chip + Kowalski saved from the watched field; Kubernetes and Zanzibar learnt from the row edit"
