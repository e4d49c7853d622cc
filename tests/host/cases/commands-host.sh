#!/usr/bin/env bash
# The host commands end to end through build/voxlet: a page calls them over the real bridge.
# save_audio lands in the XDG Downloads folder, open_url reaches the desktop's https handler,
# the field watch sends the focused field's text after the chord's ptt-press, and a paste asked
# for at the release while Ctrl and Shift are still held arrives once they come up.
source "$VOXLET_ROOT/tests/host/lib.sh"
vx_setup
unset NO_AT_BRIDGE

downloads=$VX_TMP/Downloads
mkdir -p "$downloads"
echo "XDG_DOWNLOAD_DIR=\"$downloads\"" >"$XDG_CONFIG_HOME/user-dirs.dirs"
cat >"$VX_TMP/opener.sh" <<OPENER
#!/bin/sh
printf '%s\n' "\$@" >>"$VX_TMP/opened.txt"
OPENER
chmod +x "$VX_TMP/opener.sh"
cat >"$XDG_DATA_HOME/applications/voxlet-test-opener.desktop" <<ENTRY
[Desktop Entry]
Type=Application
Name=Test opener
Exec=$VX_TMP/opener.sh %u
MimeType=x-scheme-handler/https;
NoDisplay=true
ENTRY
printf '[Default Applications]\nx-scheme-handler/https=voxlet-test-opener.desktop\n' >"$XDG_CONFIG_HOME/mimeapps.list"

# It starts with a character that has no case, so the caret's rules (the field ends in spaces
# after a word) leave it exactly as sent.
inserted=$'😀 Grüße aus Köln\tПривет 日本'
# The page keeps the watch on (the console sends its stored switch at start and may turn it
# off), runs the one-shot calls once, and asks for the paste at each release.
cat >"$VX_TMP/commands.js" <<'SCRIPT'
if (window.__voxlet.window.label === 'main') {
  const v = window.__voxlet;
  const run = async (step, command, args) => {
    try { v.testReport({ step, ok: true, value: await v.invoke(command, args) }); }
    catch (error) { v.testReport({ step, ok: false, error: String(error) }); }
  };
  setInterval(() => v.invoke('set_watch', { enabled: true }).catch(() => {}), 200);
  (async () => {
    await run('save', 'save_audio', { b64: btoa('RIFF0000WAVE'), filename: '../x.wav' });
    await run('save-unpadded', 'save_audio', { b64: 'UklGRg', filename: 'bad.wav' });
    await run('open-http', 'open_url', { url: 'http://example.com/' });
    await run('open-upper', 'open_url', { url: 'HTTPS://example.com/' });
    await run('open-https', 'open_url', { url: 'https://example.com/sign-in?a=1&b=2' });
    await run('insert-wrong-type', 'insert_text', { text: 5 });
    v.testReport({ step: 'calls-done' });
  })();
  v.listen('ptt-release', () => {
    v.testReport({ step: 'insert-sent', at: Date.now() });
    run('insert', 'insert_text', { text: window.__vxtest.values.inserted });
  });
}
SCRIPT
vx_page_values inserted="$inserted"
VX_EXTRA_SCRIPT=$VX_TMP/commands.js vx_start_voxlet

step() { vx_count "r.kind === 'report' && r.data && r.data.step === '$1' && ($2)"; }
vx_wait 60 vx_has "r.kind === 'report' && r.data && r.data.step === 'calls-done'" || vx_fail "the page's calls did not finish"
[ "$(step save "r.data.ok && r.data.value === '$downloads/..x.wav'")" = 1 ] || vx_fail "save_audio: $(grep '"save"' "$VX_OBSERVE")"
[ "$(cat "$downloads/..x.wav")" = RIFF0000WAVE ] || vx_fail "the saved file is wrong"
[ "$(step save-unpadded "!r.data.ok && r.data.error.startsWith('Invalid Base64')")" = 1 ] || vx_fail "unpadded Base64 was not refused"
[ ! -e "$downloads/bad.wav" ] || vx_fail "a refused save wrote a file"
for s in open-http open-upper; do
  [ "$(step $s "!r.data.ok && r.data.error === 'only https urls'")" = 1 ] || vx_fail "$s was not refused"
done
[ "$(step open-https "r.data.ok && r.data.value === null")" = 1 ] || vx_fail "open_url https: $(grep open-https "$VX_OBSERVE")"
vx_wait 30 test -s "$VX_TMP/opened.txt" || vx_fail "the https opener was not started"
[ "$(cat "$VX_TMP/opened.txt")" = "https://example.com/sign-in?a=1&b=2" ] || vx_fail "the opener got: $(cat "$VX_TMP/opened.txt")"
[ "$(step insert-wrong-type "!r.data.ok && r.data.error.includes('text')")" = 1 ] || vx_fail "insert_text with a number was not refused"

# The other application: a text view holding two words with spaces around them.
coproc FIELD { FIELD_TEXT="  two words  " exec /usr/bin/python3 "$VOXLET_ROOT/tests/commands/text_field.py" textview "Field"; }
vx_pids+=("$FIELD_PID")
field_window=$(vx_window --limit 1 --name '^Field$') || vx_fail "no test field window"
xdotool windowactivate --sync "$field_window" 2>/dev/null || true
read -r -t 60 ready <&"${FIELD[0]}" || vx_fail "the test field did not start"
# Reads the field's text: one request over the pipe, parsed with jq (quick even on a loaded
# machine, which matters while the modifiers are held below).
field_text() {
  echo '{"op": "text"}' >&"${FIELD[1]}"
  local line; read -r -t 30 line <&"${FIELD[0]}" || return 1
  jq -j .text <<<"$line"
}
# A window reaches the accessibility registry a moment after it maps.
vx_wait 60 /usr/bin/python3 "$vx_here/atspi_has_window.py" Field || vx_fail "the test field never reached the accessibility registry"

xdotool keydown ctrl+shift+space
vx_wait 30 vx_has "r.kind === 'observe' && r.window === 'main' && r.event === 'ptt-press'" || vx_fail "no ptt-press"
# Space comes up first, so the page asks for the paste (at the release) while Ctrl and Shift are
# still down: nothing may arrive until they come up too (the host waits up to 1 s for that).
# One xdotool lets go of Space and, 0.7 s later, of Ctrl and Shift, so how long they stay down
# does not depend on how quickly this script gets to run; meanwhile the field is read over and
# over. Every read that finished before Ctrl and Shift could have come up must show the field
# as it was. The reads that also started 0.3 s after the request (time enough for a paste that
# did not wait to show) are the ones that check it; a machine too slow to make one says so.
now_ms() { echo $((${EPOCHREALTIME/./} / 1000)); }
echo '{"op": "text"}' >&"${FIELD[1]}"
read -r -t 30 before <&"${FIELD[0]}" || vx_fail "the test field did not answer"
held_from=$(now_ms)
xdotool keyup space sleep 0.7 keyup ctrl shift &
letgo=$!
: >"$VX_TMP/held-reads.txt"
while kill -0 "$letgo" 2>/dev/null; do
  started=$(now_ms)
  echo '{"op": "text"}' >&"${FIELD[1]}"
  read -r -t 30 line <&"${FIELD[0]}" || vx_fail "the test field did not answer"
  echo "$started $(now_ms) $([ "$line" = "$before" ] && echo same || echo changed)" >>"$VX_TMP/held-reads.txt"
done
wait "$letgo" || vx_fail "xdotool could not let go of the keys"
vx_wait 30 vx_has "r.kind === 'report' && r.data && r.data.step === 'insert-sent'" || vx_fail "the page asked for no insertion at the release"
request_at=$(grep -o '"at":[0-9]*,"step":"insert-sent"' "$VX_OBSERVE" | head -1 | grep -o '[0-9][0-9]*' | head -1)
up_at=$((held_from + 700))
pasted_early=$(awk -v up="$up_at" '$2 < up && $3 == "changed"' "$VX_TMP/held-reads.txt" | wc -l)
[ "$pasted_early" = 0 ] || vx_fail "pasted while the modifiers were held: $(cat "$VX_TMP/held-reads.txt")"
checked=$(awk -v up="$up_at" -v from="$((request_at + 300))" '$1 >= from && $2 < up' "$VX_TMP/held-reads.txt" | wc -l)
echo "paste request $((request_at - held_from)) ms after Space came up; $checked reads of the held field checked it"
[ "$checked" -gt 0 ] || echo "note: no read fell between 0.3 s after the request and the modifiers coming up; the wait was not checked this run"
vx_wait 30 vx_has "r.kind === 'report' && r.data && r.data.step === 'insert' && r.data.ok && r.data.value === null" \
  || vx_fail "insert_text was not answered"

# While the chord's grab held the keyboard the field's toolkit reported no focus; the read
# finished once the grab ended, before the paste, and after the press's ptt-press.
vx_wait 30 vx_has "r.kind === 'observe' && r.window === 'main' && r.event === 'box-text'" \
  || vx_fail "no box-text after the press"
[ "$(vx_count "r.event === 'box-text' && r.window === 'main' && r.payload === '  two words  '")" = 1 ] \
  || vx_fail "box-text did not carry the field untrimmed: $(grep box-text "$VX_OBSERVE")"
node -e '
  const lines = require(process.env.VX_READ_RECORDS)(process.argv[1]);
  const at = (e) => lines.findIndex((r) => r.kind === "observe" && r.window === "main" && r.event === e);
  process.exit(at("ptt-press") >= 0 && at("ptt-press") < at("box-text") ? 0 : 1);
' "$VX_OBSERVE" || vx_fail "box-text came before ptt-press"

ok=0
deadline=$((SECONDS + 30))
while [ $SECONDS -lt $deadline ]; do
  current=$(field_text) || true
  if [[ $current == *"$inserted"* ]]; then ok=1; break; fi
  sleep 0.1
done
[ $ok = 1 ] || vx_fail "the text did not arrive: $(field_text)"
[ "${#current}" = $(( ${#inserted} + 13 )) ] || vx_fail "more than the text arrived: $current"
import -window root "$TEST_OUTPUT/commands-pasted.png" 2>/dev/null || true
echo "commands-host: ok"
