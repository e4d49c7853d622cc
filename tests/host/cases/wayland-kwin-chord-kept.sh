#!/usr/bin/env bash
# On KWin the push-to-talk shortcut is the desktop's: a key the user gives "Voxlet push-to-talk"
# in Plasma's own settings (here set on KWin's global shortcuts as System Settings sets it) is
# the one that presses in the next run, and Voxlet's default chord then does nothing.
source "$VOXLET_ROOT/tests/host/lib.sh"
vx_setup
source "$VOXLET_ROOT/tests/host/wayland.sh"
vx_start_kwin
export VX_QUIET_CONSOLE=1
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

vx_start_voxlet
hold ctrl shift space
# Ctrl+Alt+K, as Qt writes a key: the modifiers' bits and the key's code.
gdbus call --session --dest org.kde.kglobalaccel --object-path /kglobalaccel \
  --method org.kde.KGlobalAccel.setForeignShortcut "['voxlet', 'push-to-talk', 'voxlet', 'Voxlet push-to-talk']" \
  "[$((0x04000000 | 0x08000000 | 0x4b))]" >/dev/null
kill "$VX_PID"
timeout 60 tail --pid="$VX_PID" -f /dev/null

vx_start_voxlet
hold ctrl alt k
# The default chord now starts nothing: the next round is the one Ctrl+Alt+K starts.
before=$(presses)
vx_keys "down ctrl" "down shift" "down space" "up space" "up shift" "up ctrl"
hold ctrl alt k
[ "$(presses)" = $((before + 1)) ] || vx_fail "the default chord still pressed after the user changed the shortcut"
echo "KWin: the user's Ctrl+Alt+K kept over a restart; the default chord did nothing"
