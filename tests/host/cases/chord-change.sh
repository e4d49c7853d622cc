#!/usr/bin/env bash
# A chord of the user's own, set through the Settings row in the real console: Ctrl+Alt+D typed
# into the listening row replaces Ctrl+Shift+Space (the old chord no longer starts a round, the
# tray's title names the new one, the config file keeps it); a chord another program holds is
# refused with the message and the chord in use keeps working; the current chord pressed while
# the row listens starts no round; a restart keeps the new chord, and a bad stored value falls
# back to Ctrl+Shift+Space.
source "$VOXLET_ROOT/tests/host/lib.sh"
vx_setup
export VX_QUIET_CONSOLE=1  # the case shows main itself

cat >"$XDG_DATA_HOME/applications/voxlet-test-pad.desktop" <<'ENTRY'
[Desktop Entry]
Type=Application
Name=Test Pad
Exec=/bin/true
StartupWMClass=VoxletTestPad
ENTRY
# The console answers each release with flow-idle as a finished round does (its microphone
# request never settles here). It opens Settings and, each time its window gets the keyboard,
# presses "Change" on the Shortcut row as a user would; it reports the row as it changes.
cat >"$VX_TMP/chord.js" <<'SCRIPT'
if (window.__vxtest.main) {
  const t = window.__vxtest;
  t.micNeverAnswers();
  t.idleAfterRelease(100);
  let focused = false;
  t.watch('chord', () => {
    const shortcut = t.settingRow('Shortcut');
    if (!shortcut) {
      t.openTab('Settings');
      return null;
    }
    const button = shortcut.querySelector('button');
    const now = document.hasFocus();
    if (now && !focused && button?.textContent === 'Change') button.click();
    focused = now;
    return {
      button: button?.textContent ?? null,
      keys: [...shortcut.querySelectorAll('.kbd')].map((k) => k.textContent).join('+'),
      message: shortcut.querySelector('.shortcut-message')?.textContent ?? null,
    };
  });
}
SCRIPT
export VX_EXTRA_SCRIPT=$VX_TMP/chord.js
config=$XDG_CONFIG_HOME/voxlet/host.conf

seen() { vx_count "r.kind === 'observe' && r.window === 'main' && r.event === '$1'"; }
replies() { vx_count "r.kind === 'host' && r.event === 'shortcut' && $1"; }
main_window() { xdotool search --onlyvisible --name '^Voxlet$' 2>/dev/null | while read -r id; do
  xwininfo -id "$id" | awk -v id="$id" '/Absolute upper-left X/ {x=$4} /Width:/ {w=$2} END {if (x > -10000 && w >= 1000) print id}'
  done | head -1; }
# Gives WINDOW the keyboard and waits until it has it.
has_focus() { [ "$(xdotool getactivewindow)" = "$1" ]; }
activate() {
  xdotool windowactivate --sync "$1" 2>/dev/null || true
  vx_wait 30 has_focus "$1" || vx_fail "window $1 did not get the focus"
}
# row COND [N]: at least N (1) reports of the Shortcut row match COND; rows COND counts them.
row() { vx_has "r.kind === 'report' && r.data.probe === 'chord' && $1" "${2:-1}"; }
rows() { vx_count "r.kind === 'report' && r.data.probe === 'chord' && $1"; }
# replied COND N: exactly N of the host's answers to a new chord match COND.
replied() { local n; n=$(replies "$1") || return; [ "$n" = "$2" ]; }
released() { local n; n=$(seen ptt-release) || return; [ "$n" -ge "$1" ]; }
# Focuses the console, whose Shortcut row then listens (one more "Cancel" report than before).
listen_in_console() {
  local before; before=$(rows "r.data.button === 'Cancel'")
  activate "$main"
  vx_wait 30 row "r.data.button === 'Cancel'" $((before + 1)) || vx_fail "the Shortcut row did not start listening"
}
# What the row, the host's capture and the chord did since mark NAME, one short line each: a
# failure then says whether the row had stopped listening or the press started a round.
since() {
  vx_since "$1" "(r.kind === 'report' && r.data.probe === 'chord')
    || (r.kind === 'observe' && r.window === 'main' && /^(shortcut|ptt-)/.test(r.event))
    || (r.kind === 'host' && /^(chord-down|shortcut)$/.test(r.event))" | tr '\n' ';'
}
tray_title() {
  local sender item
  read -r sender item <"$VX_TMP/tray.txt"
  gdbus call --session --dest "$sender" --object-path "$item" --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem Title
}

vx_start_voxlet
vx_has "r.kind === 'host' && r.event === 'chord-registered' && r.chord === 'Ctrl+Shift+Space'" || vx_fail "the default chord was not registered"
vx_start_pad Notes
pad=$VX_PAD_WINDOW
timeout 60 "$BUILD/voxlet" || vx_fail "the second launch failed"
vx_until 30 'test -n "$(main_window)"' || vx_fail "main was not shown"
main=$(main_window)

# --- Ctrl+Alt+D through the row: a bare key is refused first, then the chord is taken up. The
# second launch gave the console the keyboard, so its row listens already.
vx_wait 30 has_focus "$main" || vx_fail "main did not get the focus"
vx_wait 30 row "r.data.button === 'Cancel'" || vx_fail "the Shortcut row did not start listening"
xdotool key d
vx_wait 30 row "r.data.message && r.data.message.startsWith('Hold Ctrl, Alt or Super')" || vx_fail "a bare D was not refused"
xdotool key ctrl+alt+d
vx_wait 30 replied "r.reply.chord === 'Ctrl+Alt+D' && !r.reply.error" 1 || vx_fail "the host did not take Ctrl+Alt+D"
vx_wait 30 row "r.data.keys === 'Ctrl+Alt+D' && r.data.button === 'Change' && r.data.message.startsWith('Saved')" \
  || vx_fail "the row does not show Ctrl+Alt+D: $(grep '"chord"' "$VX_OBSERVE" | tail -2)"
[ "$(seen ptt-press)" = 0 ] || vx_fail "changing the chord started a round"
grep -qx 'shortcut=Ctrl+Alt+D' "$config" || vx_fail "the config file holds: $(cat "$config" 2>&1)"
[ "$(stat -c %a "$config")" = 600 ] || vx_fail "the config file's mode is $(stat -c %a "$config")"
tray_title | grep -qF 'Voxlet — hold Ctrl+Alt+D to dictate' || vx_fail "tray title: $(tray_title)"
import -window root "$TEST_OUTPUT/chord-changed.png" 2>/dev/null || true

# The new chord starts a round in another application, the old one does not. Keys reach the
# server in order: once the new chord's press is in, a press of the old one would be too.
activate "$pad"
xdotool key ctrl+shift+space
xdotool key ctrl+alt+d
vx_wait 30 released 1 || vx_fail "Ctrl+Alt+D started no round"
[ "$(seen ptt-press)" = 1 ] || vx_fail "expected one round, got $(seen ptt-press) presses"
vx_has "r.kind === 'observe' && r.window === 'main' && r.event === 'ptt-press' && r.payload === 'Test Pad'" \
  || vx_fail "the round did not name the pad: $(grep ptt-press "$VX_OBSERVE")"

# --- A chord another program holds (with Num Lock on, so its keys still reach the row).
vx_spawn holder "$BUILD/voxlet-test-chord-holder" ctrl+alt+k numlock
vx_wait 60 grep -q holding "$VX_TMP/holder.log" || vx_fail "the chord holder did not start"
listen_in_console
xdotool key ctrl+alt+k
vx_wait 30 row "r.data.message === 'That shortcut is taken by another program' && r.data.keys === 'Ctrl+Alt+D'" \
  || vx_fail "the taken chord was not refused: $(grep '"chord"' "$VX_OBSERVE" | tail -2)"
[ "$(replies 'r.reply.chord === "Ctrl+Alt+D" && r.reply.error === "That shortcut is taken by another program"')" = 1 ] \
  || vx_fail "the host's answer: $(grep '"event":"shortcut"' "$VX_OBSERVE")"
grep -qx 'shortcut=Ctrl+Alt+D' "$config" || vx_fail "the refusal changed the config file: $(cat "$config")"
activate "$pad"
xdotool key ctrl+alt+d
vx_wait 30 released 2 || vx_fail "Ctrl+Alt+D stopped working after the refusal"

# --- The chord in use pressed while the row listens answers the row and starts no round.
vx_mark listen
listen_in_console
idle=$(rows "r.data.button === 'Change'")
xdotool key ctrl+alt+d
vx_wait 30 replied "r.reply.chord === 'Ctrl+Alt+D' && !r.reply.error" 2 \
  || vx_fail "the press while listening was not answered: $(since listen)"
vx_wait 30 row "r.data.button === 'Change'" $((idle + 1)) || vx_fail "the row did not stop listening"
activate "$pad"
xdotool key ctrl+alt+d
vx_wait 30 released 3 || vx_fail "Ctrl+Alt+D did not work after the row listened"
[ "$(seen ptt-press)" = 3 ] && [ "$(seen ptt-release)" = 3 ] \
  || vx_fail "the press while listening started a round: $(seen ptt-press) presses, $(seen ptt-release) releases"

# --- A restart keeps the chord; the row shows it from the start.
restart() {
  kill "$VX_PID"
  vx_wait 30 bash -c "! kill -0 $VX_PID" || kill -9 "$VX_PID" 2>/dev/null || true
  : >"$VX_OBSERVE"
  vx_start_voxlet
}
restart
vx_has "r.kind === 'host' && r.event === 'chord-registered' && r.chord === 'Ctrl+Alt+D'" || vx_fail "the restart did not register Ctrl+Alt+D"
vx_wait 30 row "r.data.keys === 'Ctrl+Alt+D'" || vx_fail "the row after the restart: $(grep '"chord"' "$VX_OBSERVE" | tail -1)"
activate "$pad"
xdotool key ctrl+shift+space
xdotool key ctrl+alt+d
vx_wait 30 released 1 || vx_fail "Ctrl+Alt+D started no round after the restart"
[ "$(seen ptt-press)" = 1 ] || vx_fail "expected one round after the restart, got $(seen ptt-press)"

# --- A stored value that is no chord: the default, a log line, and the user's file left alone.
printf '# mine\nshortcut=Hyper+Q\n' >"$config"
restart
vx_has "r.kind === 'host' && r.event === 'chord-registered' && r.chord === 'Ctrl+Shift+Space'" || vx_fail "a bad stored chord did not fall back"
grep -q 'the stored shortcut "Hyper+Q" is not usable' "$VX_TMP/voxlet.log" || vx_fail "no log line for the bad stored chord"
activate "$pad"
xdotool key ctrl+shift+space
vx_wait 30 released 1 || vx_fail "Ctrl+Shift+Space did not work after the fallback"
echo "chord: changed to Ctrl+Alt+D through Settings, taken chord refused, no round while listening, kept over a restart, bad value fell back"
