#!/usr/bin/env bash
# The history is the service's, and a deletion deletes: two dictations into a real GTK field with
# the real service on SQLite, the first of them turned into a snippet's text by the console (so
# the text the row shows is not the text the service cleaned); "Delete transcript" on that row;
# then voxlet and the service are both started again on the same data. The history must list
# exactly the other round, and the database must hold exactly that round, with nothing of the
# deleted one (its text, its recording, its corrections).
source "$VOXLET_ROOT/tests/host/lib.sh"
vx_setup

EXPANSION="Meet me at the north pier at noon."
# The recogniser's usual ways of hearing the first recording, each a trigger of the same snippet.
# What it hears differs from machine to machine; a take heard some other way starts the case again.
TRIGGERS=("go forward ten meters" "forward ten meters" "go forward to ten meters" "go for word ten meters"
  "go forward ten meter" "go forward and ten meters" "go forward the ten meters" "for word ten meters"
  "go forward in meters" "forward to ten meters" "go forward at ten meters" "go forward a ten meters")
snippets=$(for t in "${TRIGGERS[@]}"; do printf '%s = %s\n' "$t" "$EXPANSION"; done)

# The console's profile holds the snippet before the page reads it; the page reports the history's
# texts whenever they change, and deletes the row showing the snippet's text once both rows are
# there, as a user does: the row's menu, "Delete transcript", "Yes, delete it".
cat >"$VX_TMP/history.js" <<'SCRIPT'
try { localStorage.setItem('voxlet.snippets', window.__vxtest.values.snippets); } catch {}
if (window.__vxtest.main) {
  const t = window.__vxtest;
  const expansion = t.values.expansion;
  let asked = false;
  t.watch('history', () => {
    const rows = [...document.querySelectorAll('.history-row')];
    const texts = rows.map((r) => r.querySelector('.history-text')?.textContent ?? '');
    const confirm = [...document.querySelectorAll('.modal-card button')].find((b) => b.textContent === 'Yes, delete it');
    if (confirm) {
      confirm.click();
      t.report('history', { deleting: expansion });
    } else if (!asked && localStorage.getItem('voxlet.test-deleted') !== '1' && rows.length === 2) {
      const target = rows.find((r) => r.querySelector('.history-text')?.textContent === expansion);
      const menu = [...document.querySelectorAll('[role=menuitem]')].find((b) => b.textContent === 'Delete transcript');
      if (target && menu) {
        asked = true;
        localStorage.setItem('voxlet.test-deleted', '1');
        menu.click();
      } else if (target) {
        target.querySelector('[data-history-more]')?.click();
      }
    }
    return { texts };
  });
}
SCRIPT
vx_page_values snippets="$snippets" expansion="$EXPANSION"

export VX_EXTRA_SCRIPT=$VX_TMP/history.js
vx_start_dictation_host
vx_start_field entry 'Dictation Field'
field=$VX_FIELD
db=$VX_TMP/service/voxlet.db

field_active() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$field" ]; }
last_history() {
  local texts
  texts=$(vx_values "r.kind === 'report' && r.data && r.data.probe === 'history' && r.data.texts" 'JSON.stringify(r.data.texts)' | tail -n 1)
  echo "${texts:-none}"
}
# The rounds the service keeps, from its own database: "final text|recordings|corrections" a line.
stored_rounds() {
  python3 - "$db" <<'PY'
import sqlite3, sys
db = sqlite3.connect(f"file:{sys.argv[1]}?mode=ro", uri=True)
for (event_id, final) in db.execute("select id, final_text from dictation_events order by created_at"):
    clips = db.execute("select count(*) from round_audio where event_id = ?", (event_id,)).fetchone()[0]
    fixes = db.execute("select count(*) from corrections where event_id = ?", (event_id,)).fetchone()[0]
    print(f"{final}|{clips}|{fixes}")
orphans = db.execute("select (select count(*) from round_audio where event_id is null) + "
                     "(select count(*) from corrections where event_id is null)").fetchone()[0]
print(f"orphans|{orphans}")
PY
}

# --- Two dictations; the first one's text is the snippet's.
dictate() {
  xdotool windowactivate --sync "$field" 2>/dev/null || true
  vx_wait 30 field_active || vx_fail "the text field did not get the focus"
  local inserts; inserts=$(vx_count "r.kind === 'report' && r.data && r.data.round === 'insert'")
  vx_hold_and_speak
  vx_wait 120 vx_has "r.kind === 'report' && r.data && r.data.round === 'insert'" $((inserts + 1)) \
    || vx_fail "round $1 asked for no insertion; transcript: $(vx_round_text transcribe "$1"), banners: $(grep banner "$VX_OBSERVE" | tail -2)"
  vx_wait 30 vx_has "r.kind === 'observe' && r.window === 'main' && r.event === 'flow-idle'" "$1" || vx_fail "round $1 ended with no flow-idle"
}
dictate 1
first=$(vx_round_text insert 1)
if [ "$first" != "$EXPANSION" ]; then
  run=${VX_CASE_RUN:-1}
  [ "$run" -lt 3 ] || vx_fail "the first round inserted \"$first\", not the snippet's text, in each of $run runs (heard \"$(vx_round_text transcribe 1)\", cleaned \"$(vx_round_text clean 1)\")"
  echo "run $run: the recogniser heard \"$(vx_round_text transcribe 1)\", none of the snippet's triggers; the case starts again"
  trap - EXIT
  vx_cleanup
  VX_CASE_RUN=$((run + 1)) exec bash "$0"
fi
VX_RECORDING=/usr/share/pocketsphinx/test/data/numbers.raw
dictate 2
second=$(vx_round_text insert 2)
[ -n "$second" ] && [ "$second" != "$EXPANSION" ] || vx_fail "the second round inserted \"$second\""
for n in 1 2; do
  vx_has "r.kind === 'report' && r.data && r.data.round === 'clean' && r.data.stored === true" "$n" \
    || vx_fail "the service did not say it stored round $n: $(grep '"round":"clean"' "$VX_OBSERVE")"
done
cleaned_second=$(vx_round_text clean 2 | sed 's/^[[:space:]]*//; s/[[:space:]]*$//')
echo "rounds: \"$first\" (a snippet), then \"$second\""

# --- The page deletes the snippet's row; it leaves once the service confirmed, and the database
# holds only the second round, with nothing of the first left behind.
want=$(jq -cn --arg s "$second" '[$s]')
vx_until 60 '[ "$(last_history)" = "$want" ]' || vx_fail "the history after the deletion: $(last_history), expected $want"
one_round_stored() { [ "$(stored_rounds | grep -vc '^orphans|')" = 1 ]; }
vx_wait 30 one_round_stored || vx_fail "the database after the deletion: $(stored_rounds | tr '\n' ';')"
rounds_now=$(stored_rounds)
[ "$(grep -vc '^orphans|' <<<"$rounds_now")" = 1 ] || vx_fail "the database holds more than the second round: $(tr '\n' ';' <<<"$rounds_now")"
[ "$(cut -d'|' -f1 <<<"$rounds_now" | head -1)" = "$cleaned_second" ] || vx_fail "the database kept the wrong round: $(tr '\n' ';' <<<"$rounds_now")"
grep -qx 'orphans|0' <<<"$rounds_now" || vx_fail "the deleted round left recordings or corrections behind: $(tr '\n' ';' <<<"$rounds_now")"

# --- Both programs start again on the same data: the history is the one round that is left.
kill "$VX_PID"
vx_wait 30 bash -c "! kill -0 $VX_PID" || kill -9 "$VX_PID" 2>/dev/null || true
pkill -TERM -f -- "--listen=127.0.0.1:$VX_SERVICE_PORT" || true
# Gone, not only deaf: a service still shutting down holds the database, and the next one would
# find it locked.
service_gone() { ! pgrep -f -- "--listen=127.0.0.1:$VX_SERVICE_PORT" >/dev/null; }
vx_wait 30 service_gone || vx_fail "the service did not stop"
: >"$VX_OBSERVE"
vx_start_service
VOXLET_SERVICE_URL="http://127.0.0.1:$VX_SERVICE_PORT" vx_start_voxlet
vx_until 60 '[ "$(last_history)" = "$want" ]' || vx_fail "the history after the restart: $(last_history), expected $want"
[ "$(stored_rounds | grep -vc '^orphans|')" = 1 ] || vx_fail "the database after the restart: $(stored_rounds | tr '\n' ';')"
echo "history: the snippet's round deleted from the console and the database; after a restart of both the history is $want"
