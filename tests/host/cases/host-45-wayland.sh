#!/usr/bin/env bash
# Start-up and the display: with no display at all, or a Wayland display that is not there,
# start-up says so and leaves non-zero; with XWayland's DISPLAY beside a Wayland display that
# cannot be opened, the host runs on X11 (its web processes inherit the choice) and the chord
# works; a compositor that offers none of what dictation needs (weston) is refused with the list
# of what it lacks, or, beside XWayland's DISPLAY, left for X11 with that list; on sway without its IPC socket the chord is `voxlet --toggle`, said in the
# start-up line, the tray's title and the console's hint, one toggle a press and the next its release.
source "$VOXLET_ROOT/tests/host/lib.sh"
vx_setup

expect_refusal() {  # expect_refusal WHAT PATTERN ENV...: start-up fails with a message matching PATTERN
  local what=$1 pattern=$2 code=0; shift 2
  env "$@" timeout 60 "$BUILD/voxlet" >"$VX_TMP/refused.log" 2>&1 || code=$?
  [ "$code" != 0 ] && [ "$code" != 124 ] || vx_fail "start-up $what did not fail (code $code)"
  grep -q "$pattern" "$VX_TMP/refused.log" || vx_fail "no clear message $what: $(cat "$VX_TMP/refused.log")"
  echo "$what: $(grep -m1 'voxlet: fatal' "$VX_TMP/refused.log")"
}
expect_refusal "without any display" 'voxlet: fatal: Voxlet needs a desktop session, and neither a Wayland display' \
  -u DISPLAY -u WAYLAND_DISPLAY
expect_refusal "with a Wayland display that is not there" \
  'voxlet: fatal: the Wayland display wayland-voxlet-none could not be opened\.' -u DISPLAY WAYLAND_DISPLAY=wayland-voxlet-none
expect_refusal "on an X display that is not there" 'voxlet: fatal: the X11 display :97 could not be opened' \
  -u WAYLAND_DISPLAY DISPLAY=:97

# --- A Wayland display that cannot be opened beside XWayland's: X11 it is.
vx_start_tray_watcher  # one for every start below
vx_start_pad Notes
(
  export WAYLAND_DISPLAY=wayland-voxlet-test VX_QUIET_CONSOLE=1
  vx_start_voxlet
  backend=
  for child in $(pgrep -P "$VX_PID"); do
    backend=$(tr '\0' '\n' <"/proc/$child/environ" 2>/dev/null | grep '^GDK_BACKEND=' || true)
    [ -n "$backend" ] && break
  done
  [ "$backend" = GDK_BACKEND=x11 ] || vx_fail "the web processes did not inherit the choice of X11: '${backend}'"
  xdotool windowactivate --sync "$VX_PAD_WINDOW" 2>/dev/null || true
  xdotool key ctrl+shift+space
  vx_wait 30 vx_has 'r.window === "main" && r.event === "ptt-release"' || vx_fail "the chord did not work through XWayland"
  # Where the program has its own chord, --toggle says so and presses nothing.
  presses=$(vx_count 'r.window === "main" && r.event === "ptt-press"')
  "$BUILD/voxlet" --toggle 2>"$VX_TMP/toggle.err"
  grep -q 'voxlet: --toggle: this desktop has Voxlet.s own shortcut' "$VX_TMP/toggle.err" \
    || vx_fail "--toggle beside the program's own chord said: $(cat "$VX_TMP/toggle.err")"
  [ "$(vx_count 'r.window === "main" && r.event === "ptt-press"')" = "$presses" ] || vx_fail "--toggle pressed the program's own chord"
  kill "$VX_PID"
  timeout 60 tail --pid="$VX_PID" -f /dev/null
)
echo "a Wayland display that cannot be opened beside DISPLAY: the X11 layer, and the chord works"

# --- weston: no global shortcut, no virtual keyboard, no data control, no layer shell.
source "$VOXLET_ROOT/tests/host/wayland.sh"
export XDG_RUNTIME_DIR=$VX_TMP/run
mkdir -p "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
vx_spawn weston weston --backend=headless-backend.so --socket=wayland-voxlet-weston --idle-time=0
weston_pid=$VX_LAST_PID
vx_wait 60 test -S "$XDG_RUNTIME_DIR/wayland-voxlet-weston" || vx_fail "weston did not start"
expect_refusal "on weston" \
  'voxlet: fatal: this Wayland compositor offers nothing Voxlet can dictate with: it lacks a global shortcut with press and release (sway.s IPC socket); synthetic keys (zwp_virtual_keyboard_manager_v1); a clipboard for background programs (zwlr_data_control_manager_v1); an overlay that never takes the focus (zwlr_layer_shell_v1)\. On it Voxlet needs an X11 session (or XWayland, with DISPLAY set)\.' \
  -u DISPLAY WAYLAND_DISPLAY=wayland-voxlet-weston
# With XWayland's DISPLAY beside it, X11 it is, and the start says why.
(
  export WAYLAND_DISPLAY=wayland-voxlet-weston VX_QUIET_CONSOLE=1
  : >"$VX_OBSERVE"
  vx_start_voxlet
  grep -q 'voxlet: this Wayland compositor offers nothing Voxlet can dictate with (it lacks a global shortcut.*); Voxlet uses X11 through XWayland' \
    "$VX_TMP/voxlet.log" || vx_fail "no word of the fallback to X11: $(head -3 "$VX_TMP/voxlet.log")"
  xdotool windowactivate --sync "$VX_PAD_WINDOW" 2>/dev/null || true
  xdotool key ctrl+shift+space
  vx_wait 30 vx_has 'r.window === "main" && r.event === "ptt-release"' || vx_fail "the chord did not work through XWayland beside weston"
  kill "$VX_PID"
  timeout 60 tail --pid="$VX_PID" -f /dev/null
)
echo "weston beside DISPLAY: the X11 layer, and the chord works"
kill "$weston_pid"

# --- sway, but the host cannot reach its IPC socket: `voxlet --toggle` is the chord.
vx_start_sway
: >"$VX_OBSERVE"
(
  unset SWAYSOCK
  cat >"$VX_TMP/desktop.js" <<'SCRIPT'
if (window.__vxtest.main) {
  window.addEventListener('load', () => window.__voxlet.testReport({ toggle: (window.__VOXLET_HOST__ || {}).toggle }));
  window.__vxtest.watch('hint', () => {
    const hint = document.querySelector('.dictation-hint');
    return hint ? { text: hint.textContent } : null;
  });
}
SCRIPT
  VX_EXTRA_SCRIPT=$VX_TMP/desktop.js VX_QUIET_CONSOLE=1 vx_start_voxlet
  vx_wait 30 vx_has 'r.kind === "report" && r.data && r.data.toggle === true' || vx_fail "the pages were not told the chord is voxlet --toggle"
  # The console's hint names the toggle too, and no chord.
  vx_wait 30 vx_has "r.kind === 'report' && r.data.probe === 'hint' && r.data.text.includes('press the shortcut you bound to voxlet --toggle: once to start, again to stop')" \
    || vx_fail "the console's hint under --toggle: $(grep '"hint"' "$VX_OBSERVE" | tail -1)"
  ! vx_has "r.kind === 'report' && r.data.probe === 'hint' && r.data.text.includes('Ctrl')" \
    || vx_fail "the console's hint names a chord under --toggle: $(grep '"hint"' "$VX_OBSERVE" | tail -1)"
  # The tray's title names the toggle, not a chord the program does not have.
  read -r sender item < <(tail -n 1 "$VX_TMP/tray.txt")
  title=$(gdbus call --session --dest "$sender" --object-path "$item" --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem Title)
  grep -qF 'Voxlet — press the shortcut you bound to voxlet --toggle to dictate, and again to stop' <<<"$title" \
    || vx_fail "tray title under --toggle: $title"
  grep -q 'voxlet: Wayland: Shortcut: none (bind voxlet --toggle to a desktop shortcut) · Paste: virtual keyboard · Clipboard: data control · Pill: layer shell' \
    "$VX_TMP/voxlet.log" || vx_fail "the start-up line does not name --toggle: $(grep Wayland "$VX_TMP/voxlet.log")"
  vx_keys "tap a"  # the seat's keyboard did nothing to the host's chord
  "$BUILD/voxlet" --toggle
  vx_wait 30 vx_has 'r.window === "main" && r.event === "ptt-press"' || vx_fail "the first --toggle did not press"
  [ "$(vx_count 'r.window === "main" && r.event === "ptt-release"')" = 0 ] || vx_fail "the first --toggle also let go"
  "$BUILD/voxlet" --toggle
  vx_wait 30 vx_has 'r.window === "main" && r.event === "ptt-release"' || vx_fail "the second --toggle did not let go"
  [ "$(vx_count 'r.window === "main" && r.event === "ptt-press"')" = 1 ] || vx_fail "expected one ptt-press: $(grep ptt-press "$VX_OBSERVE")"
)
echo "sway without its IPC socket: voxlet --toggle pressed, then let go"
