#!/usr/bin/env bash
# On KWin the push-to-talk shortcut is the desktop's: a key the user gives "Voxlet push-to-talk"
# in Plasma's own settings (here set on KWin's global shortcuts as System Settings sets it) is
# the one that presses in the next run, and Voxlet's default chord then does nothing. Settings
# and the tray name the key the desktop says it gave the shortcut, at start and when the user
# changes it while Voxlet runs; a shortcut left without a key is named by where it is set.
source "$VOXLET_ROOT/tests/host/lib.sh"
vx_setup
source "$VOXLET_ROOT/tests/host/wayland.sh"
vx_start_kwin
export VX_QUIET_CONSOLE=1
cat >"$VX_TMP/row.js" <<'SCRIPT'
// The Settings row's hint and key caps, each time they change.
if (window.__vxtest.main) {
  const t = window.__vxtest;
  t.watch('row', () => {
    const row = t.settingRow('Shortcut');
    if (!row) {
      t.openTab('Settings');
      return null;
    }
    return { hint: row.querySelector('.hint').textContent, keys: [...row.querySelectorAll('.kbd')].map((k) => k.textContent) };
  });
}
SCRIPT
export VX_EXTRA_SCRIPT=$VX_TMP/row.js
presses() { vx_count "r.kind === 'observe' && r.window === 'main' && r.event === 'ptt-press'"; }
releases() { vx_count "r.kind === 'observe' && r.window === 'main' && r.event === 'ptt-release'"; }
# hold KEYS...: the keys down in order, then up in reverse, and waits for the round they start
hold() {
  local before_press before_release down=() up=() key
  before_press=$(presses) before_release=$(releases)
  for key in "$@"; do down+=("down $key"); up=("up $key" "${up[@]}"); done
  vx_keys "${down[@]}" "${up[@]}"
  vx_wait 30 vx_has "r.kind === 'observe' && r.window === 'main' && r.event === 'ptt-release'" $((before_release + 1)) \
    || vx_fail "holding $* started no round ($(presses) presses)"
  [ "$(presses)" = $((before_press + 1)) ] || vx_fail "holding $* gave $(( $(presses) - before_press )) presses"
}
# set_key KEY...: the shortcut's keys as Qt writes one (the modifiers' bits and the key's code),
# none for no key
set_key() {
  local keys
  keys=$(IFS=,; echo "$*")
  gdbus call --session --dest org.kde.kglobalaccel --object-path /kglobalaccel \
    --method org.kde.KGlobalAccel.setForeignShortcut "['voxlet', 'push-to-talk', 'voxlet', 'Voxlet push-to-talk']" \
    "@ai [$keys]" >/dev/null
}
ctrl_alt=$((0x04000000 | 0x08000000))
# row HINT KEYS: the Settings row came to show HINT with those key caps (a JSON list)
row() {
  vx_wait 30 vx_has "r.kind === 'report' && r.data.probe === 'row' && r.data.hint === $(jq -Rn --arg h "$1" '$h')
    && JSON.stringify(r.data.keys) === '$2'" \
    || vx_fail "Settings did not show \"$1\": $(grep '"probe":"row"' "$VX_OBSERVE" | tail -n 1)"
}
tray_title() {
  local sender item
  read -r sender item < <(tail -n 1 "$VX_TMP/tray.txt")
  gdbus call --session --dest "$sender" --object-path "$item" --method org.freedesktop.DBus.Properties.Get \
    org.kde.StatusNotifierItem Title
}

vx_start_voxlet
hold ctrl shift space
row 'Hold Ctrl + Shift + Space in any app. Your desktop keeps this shortcut: change “Voxlet push-to-talk” in its settings.' \
  '["Ctrl","Shift","Space"]'
set_key $((ctrl_alt | 0x4b))
kill "$VX_PID"
timeout 60 tail --pid="$VX_PID" -f /dev/null

vx_start_voxlet
hold ctrl alt k
# The default chord now starts nothing: the next round is the one Ctrl+Alt+K starts.
before=$(presses)
vx_keys "down ctrl" "down shift" "down space" "up space" "up shift" "up ctrl"
hold ctrl alt k
[ "$(presses)" = $((before + 1)) ] || vx_fail "the default chord still pressed after the user changed the shortcut"
row 'Hold Ctrl + Alt + K in any app. Your desktop keeps this shortcut: change “Voxlet push-to-talk” in its settings.' \
  '["Ctrl","Alt","K"]'
tray_title | grep -qF 'Voxlet — hold Ctrl+Alt+K to dictate' || vx_fail "the tray's title: $(tray_title)"

# Changed while Voxlet runs: the desktop says so, and Settings follows.
set_key $((ctrl_alt | 0x4a))
row 'Hold Ctrl + Alt + J in any app. Your desktop keeps this shortcut: change “Voxlet push-to-talk” in its settings.' \
  '["Ctrl","Alt","J"]'
hold ctrl alt j
set_key
row 'Hold your desktop’s key for “Voxlet push-to-talk” (set in its settings) in any app.' '[]'
vx_until 10 'tray_title | grep -q "hold the desktop.s key for .*Voxlet push-to-talk.* (set in its settings) to dictate"' \
  || vx_fail "the tray's title: $(tray_title)"
echo "KWin: the user's Ctrl+Alt+K kept over a restart and named in Settings; Ctrl+Alt+J and no key followed while running"
