# Helpers for the host cases under a headless Wayland compositor; source after lib.sh.
#   vx_start_sway            a headless sway with its own runtime folder in $VX_TMP, the seat's
#                            keyboard (wl_keys) and WAYLAND_DISPLAY/SWAYSOCK set, DISPLAY unset,
#                            so everything started after it is a native Wayland program
#   vx_keys LINE...          sends lines to the seat's keyboard ("down ctrl", "tap v") and waits
#                            until the compositor has each
#   vx_sway_focused          the app_id (or title) of the window sway has focused
#   vx_sway_click X Y        the seat's pointer (wl_keys too) clicks at X,Y

vx_start_sway() {
  export XDG_RUNTIME_DIR=$VX_TMP/run
  mkdir -p "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  cat >"$VX_TMP/sway.config" <<'CONFIG'
xwayland disable
output HEADLESS-1 resolution 1280x720 position 0 0
focus_on_window_activation none
CONFIG
  # sway refuses to run as root (CI runs as root). In a user namespace of its own with no user
  # mapped it runs as nobody that cannot become root again, and starts; its sockets are still
  # root's for the programs that connect to them.
  local as=()
  [ "$(id -u)" != 0 ] || as=(unshare --user)
  WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
    vx_spawn sway "${as[@]}" sway -c "$VX_TMP/sway.config"
  vx_until 60 'ls "$XDG_RUNTIME_DIR"/wayland-? >/dev/null 2>&1 && ls "$XDG_RUNTIME_DIR"/sway-ipc.*.sock >/dev/null 2>&1' \
    || vx_fail "sway did not start"
  WAYLAND_DISPLAY=$(basename "$(ls "$XDG_RUNTIME_DIR"/wayland-? | head -1)")
  SWAYSOCK=$(ls "$XDG_RUNTIME_DIR"/sway-ipc.*.sock | head -1)
  export WAYLAND_DISPLAY SWAYSOCK GDK_BACKEND=wayland XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=sway
  unset DISPLAY
  vx_wait 30 swaymsg -t get_version || vx_fail "sway does not answer on $SWAYSOCK"
  # The seat's keyboard: a headless seat has none, and focus, AT-SPI and the keys all need one.
  # Opened for reading and writing first, so neither end waits for the other.
  mkfifo "$VX_TMP/keys.in"
  exec {vx_keys_fd}<>"$VX_TMP/keys.in"
  # Not vx_spawn: a job started in the background reads /dev/null unless its own command says otherwise.
  : >"$VX_TMP/keys.log"
  "$BUILD/voxlet-test-wl-keys" <"$VX_TMP/keys.in" >>"$VX_TMP/keys.log" 2>&1 &
  vx_pids+=("$!")
  vx_wait 30 grep -q ready "$VX_TMP/keys.log" || vx_fail "the seat's keyboard did not start"
}

vx_keys() {
  local line answered
  for line in "$@"; do
    answered=$(grep -c '^ok' "$VX_TMP/keys.log" || true)
    echo "$line" >&"$vx_keys_fd"
    vx_until 30 '[ "$(grep -c "^ok" "$VX_TMP/keys.log")" -gt "$answered" ]' || vx_fail "the seat's keyboard did not take \"$line\""
  done
}

vx_sway_focused() {
  swaymsg -t get_tree | jq -r '.. | objects | select(.focused? == true) | (.app_id // .name)'
}

vx_sway_click() { vx_keys "click $1 $2"; }

# The chord pressed and let go on the seat's keyboard (for vx_hold_and_speak's VX_CHORD_DOWN/UP).
vx_wl_chord_down() { vx_keys "down ctrl" "down shift" "down space"; }
vx_wl_chord_up() { vx_keys "up space" "up shift" "up ctrl"; }

# GNOME Shell 43, headless:
#   vx_start_gnome           gnome-shell --headless with a private session bus and system bus,
#                            Voxlet's Shell extension in place and turned on before the shell
#                            starts (VX_GNOME_EXTENSION=0: neither), XKB_DEFAULT_LAYOUT's layouts as
#                            its input sources, the overview closed, and the seat's keyboard and
#                            pointer (mutter_keys.py, driven by vx_keys; "shot FILE" too)
#                            ($vx_x11_display keeps the run's X display)
#   vx_gnome_logout, vx_gnome_login   the shell ended, and started again as at a new login (the
#                            seat's keyboard does not outlive the first shell)
#   vx_gnome_shell_call M A… a method of Voxlet's extension, as gdbus prints its answer
#   vx_gnome_focused         the focused program's name, as AT-SPI has it
vx_gnome_extension=com.northpier.voxlet.Shell

vx_start_gnome() {
  export XDG_RUNTIME_DIR=$VX_TMP/run
  mkdir -p "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  # The shell owns names (org.gnome.Shell, mutter's) that must not meet another case's, and it
  # needs a system bus, where a bus of the session kind at a private address does.
  vx_spawn session-bus dbus-daemon --session --nofork --address="unix:path=$XDG_RUNTIME_DIR/bus"
  vx_spawn system-bus dbus-daemon --session --nofork --address="unix:path=$XDG_RUNTIME_DIR/system-bus"
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/bus DBUS_SYSTEM_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/system-bus
  vx_wait 30 test -S "$XDG_RUNTIME_DIR/bus" -a -S "$XDG_RUNTIME_DIR/system-bus" || vx_fail "the private buses did not start"
  export XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=wayland GDK_BACKEND=wayland
  # The run's X server, for a case that has the host fall back to X11 as it would to XWayland.
  vx_x11_display=${DISPLAY:-}
  unset DISPLAY WAYLAND_DISPLAY
  # The user's layouts, as the shell's input sources (XKB_DEFAULT_LAYOUT=ru,us: Russian first).
  if [ -n "${XKB_DEFAULT_LAYOUT:-}" ]; then
    local layout sources=
    for layout in ${XKB_DEFAULT_LAYOUT//,/ }; do sources+="${sources:+, }('xkb', '$layout')"; done
    gsettings set org.gnome.desktop.input-sources sources "[$sources]"
  fi
  # No banners over what the cases look at ("Screen Lock disabled" comes at every start).
  gsettings set org.gnome.desktop.notifications show-banners false
  if [ "${VX_GNOME_EXTENSION:-1}" = 1 ]; then
    mkdir -p "$XDG_DATA_HOME/gnome-shell/extensions"
    cp -r "$VOXLET_ROOT/host/platform/wayland/gnome-extension/voxlet@northpier.com" "$XDG_DATA_HOME/gnome-shell/extensions/"
    gsettings set org.gnome.shell enabled-extensions "['voxlet@northpier.com']"
  fi
  vx_gnome_login
  [ "${VX_GNOME_EXTENSION:-1}" != 1 ] || vx_wait 30 vx_gnome_shell_call HeldModifiers \
    || vx_fail "Voxlet's Shell extension did not start"
  mkfifo "$VX_TMP/keys.in"
  exec {vx_keys_fd}<>"$VX_TMP/keys.in"
  : >"$VX_TMP/keys.log"
  /usr/bin/python3 "$vx_here/mutter_keys.py" <"$VX_TMP/keys.in" >>"$VX_TMP/keys.log" 2>&1 &
  vx_pids+=("$!")
  vx_wait 30 grep -q ready "$VX_TMP/keys.log" || vx_fail "the seat's keyboard did not start: $(cat "$VX_TMP/keys.log")"
}

# Starts the shell (again, after vx_gnome_logout: as a new login would) and closes its overview.
vx_gnome_login() {
  vx_spawn gnome-shell gnome-shell --headless --virtual-monitor 1280x720 --wayland-display wl-voxlet-gnome --no-x11
  vx_gnome_shell_pid=$VX_LAST_PID
  export WAYLAND_DISPLAY=wl-voxlet-gnome
  vx_gnome_overview_closed || vx_fail "GNOME Shell did not start, or kept its overview open"
}
vx_gnome_logout() {
  kill "$vx_gnome_shell_pid"
  timeout 30 tail --pid="$vx_gnome_shell_pid" -f /dev/null || vx_fail "GNOME Shell did not end"
  unset WAYLAND_DISPLAY
}

# The shell opens its overview once its start-up is complete (a request to close it before that
# is forgotten): closed means opened by the start-up, then closed on asking.
vx_gnome_overview() {
  gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
    --method "org.freedesktop.DBus.Properties.$1" org.gnome.Shell OverviewActive ${2:+"$2"}
}
vx_gnome_overview_is() { vx_gnome_overview Get | grep -q "$1"; }
vx_gnome_overview_closed() {
  vx_wait 60 vx_gnome_overview_is true || return 1
  vx_gnome_overview Set "<false>" >/dev/null
  vx_wait 30 vx_gnome_overview_is false
}

vx_gnome_shell_call() {
  local method=$1; shift
  gdbus call --session --dest $vx_gnome_extension --object-path /com/northpier/voxlet/Shell \
    --method "$vx_gnome_extension.$method" "$@"
}

# The focused program by the accessibility registry's active window: the extension answers only
# the program that holds it once the host runs.
vx_gnome_focused() { /usr/bin/python3 "$vx_here/atspi_active.py"; }
