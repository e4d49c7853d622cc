# Helpers for the host cases under a headless Wayland compositor; source after lib.sh.
#   vx_start_sway            a headless sway with its own runtime folder in $VX_TMP, the seat's
#                            keyboard (wl_keys) and WAYLAND_DISPLAY/SWAYSOCK set, DISPLAY unset,
#                            so everything started after it is a native Wayland program; with
#                            VX_XWAYLAND=1 sway runs XWayland too, and VX_XWAYLAND_DISPLAY names
#                            its display for the X11 programs a case starts there (found from
#                            sway's own sockets, so other X servers on the machine do not count)
#   vx_start_kwin            the same under a headless KWin (KDE Plasma 5.27) with a session bus
#                            of its own, on which the desktop portal and its KDE backend start;
#                            with VX_KWIN_SCRIPTING=0 that bus refuses every call of KWin's
#                            scripting interface (as a desktop's bus policy may), so no program
#                            can load a script into KWin (and vx_kwin_windows does not work)
#   vx_kwin_windows          KWin's windows, one line each: "active|- CLASS CAPTION X Y W H"
#   vx_kwin_place CLASS X Y W H   KWin moves that window there
#   vx_keys LINE...          sends lines to the seat's keyboard ("down ctrl", "tap v") and waits
#                            until the compositor has each
#   vx_sway_focused          the app_id (or title) of the window sway has focused
#   vx_sway_click X Y        the seat's pointer (wl_keys too) clicks at X,Y
#   vx_named_field [maximized]  the dictation field (watched_field.py, "Dictation Field"), which a
#                            desktop entry matched by its app id names "Wayland Test Field", the
#                            name a round's context must show; returns once the field is up
#   vx_pasted_as_heard       after a hold of $SPOKEN: the round's insertion, the recogniser's words
#                            loosely those spoken (the case starts again where the machine lost
#                            audio), and the field holding exactly what was inserted; sets
#                            $heard and $inserted

vx_start_sway() {
  export XDG_RUNTIME_DIR=$VX_TMP/run
  mkdir -p "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  local xwayland=disable
  [ "${VX_XWAYLAND:-}" = 1 ] && xwayland=enable
  cat >"$VX_TMP/sway.config" <<CONFIG
xwayland $xwayland
output HEADLESS-1 resolution 1280x720 position 0 0
focus_on_window_activation none
CONFIG
  # sway refuses to run as root (CI runs as root). In a user namespace of its own with no user
  # mapped it runs as nobody that cannot become root again, and starts; its sockets are still
  # root's for the programs that connect to them.
  # XWayland, which sway starts, runs xkbcomp only after setuid(getuid()), which fails for a user
  # the namespace does not map: there it runs as a mapped user that is no root.
  local as=()
  [ "$(id -u)" != 0 ] || as=(unshare --user)
  [ "$(id -u)" != 0 ] || [ "$xwayland" != enable ] || as=(unshare --user --map-user=1000 --map-group=1000)
  WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
    vx_spawn sway env -C "$VX_TMP" "${as[@]}" sway -c "$VX_TMP/sway.config"
  # env and unshare exec what follows, so the pid is sway's. From the case's folder, so
  # whatever sway or XWayland leaves (a core file) stays out of the tree.
  vx_sway_pid=$VX_LAST_PID
  vx_until 60 'ls "$XDG_RUNTIME_DIR"/wayland-? >/dev/null 2>&1 && ls "$XDG_RUNTIME_DIR"/sway-ipc.*.sock >/dev/null 2>&1' \
    || vx_fail "sway did not start"
  WAYLAND_DISPLAY=$(basename "$(ls "$XDG_RUNTIME_DIR"/wayland-? | head -1)")
  SWAYSOCK=$(ls "$XDG_RUNTIME_DIR"/sway-ipc.*.sock | head -1)
  if [ "$xwayland" = enable ]; then
    vx_wait 30 vx_sway_x_display || vx_fail "sway started no XWayland display"
    VX_XWAYLAND_DISPLAY=$(vx_sway_x_display)
  fi
  export WAYLAND_DISPLAY SWAYSOCK GDK_BACKEND=wayland XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=sway
  unset DISPLAY
  vx_wait 30 swaymsg -t get_version || vx_fail "sway does not answer on $SWAYSOCK"
  vx_start_seat_keyboard
}

vx_start_seat_keyboard() {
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

# The X display whose socket sway itself listens on (wlroots opens it for XWayland), as ":N";
# fails while there is none. Other X servers on the machine may come and go meanwhile.
vx_sway_x_display() {
  local inodes
  inodes=$(find "/proc/$vx_sway_pid/fd" -lname 'socket:*' -printf '%l ' 2>/dev/null | tr -dc '0-9 ')
  [ -n "$inodes" ] || return 1
  awk -v inodes="$inodes" 'BEGIN { n = split(inodes, list, " "); for (i = 1; i <= n; i++) mine[list[i]] = 1 }
    $7 in mine && match($8, /\/tmp\/\.X11-unix\/X[0-9]+$/) { print ":" substr($8, RSTART + 16); found = 1; exit }
    END { exit !found }' /proc/net/unix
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

vx_start_kwin() {
  export XDG_RUNTIME_DIR=$VX_TMP/run
  mkdir -p "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  export WAYLAND_DISPLAY=wayland-voxlet GDK_BACKEND=wayland QT_QPA_PLATFORM=wayland XDG_SESSION_TYPE=wayland \
    XDG_CURRENT_DESKTOP=KDE KDE_SESSION_VERSION=5 KDE_FULL_SESSION=true
  unset DISPLAY SWAYSOCK
  # A session bus of the desktop's own: the portal and its backend, activated on it, see this
  # desktop's environment and no other case's.
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/bus
  local bus_config=(--session)
  if [ "${VX_KWIN_SCRIPTING:-1}" = 0 ]; then
    cat >"$VX_TMP/session-bus.conf" <<'CONF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <include>/usr/share/dbus-1/session.conf</include>
  <policy context="mandatory">
    <deny send_interface="org.kde.kwin.Scripting"/>
  </policy>
</busconfig>
CONF
    bus_config=(--config-file="$VX_TMP/session-bus.conf")
  fi
  vx_spawn session-bus dbus-daemon "${bus_config[@]}" --nofork --address="$DBUS_SESSION_BUS_ADDRESS"
  vx_wait 30 test -S "$XDG_RUNTIME_DIR/bus" || vx_fail "the session bus did not start"
  dbus-update-activation-environment XDG_RUNTIME_DIR HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME WAYLAND_DISPLAY \
    GDK_BACKEND QT_QPA_PLATFORM XDG_SESSION_TYPE XDG_CURRENT_DESKTOP KDE_SESSION_VERSION KDE_FULL_SESSION
  # kwin_wayland carries a file capability (cap_sys_resource) that a container's bounding set may
  # refuse to grant, and then it does not start: a plain copy has none. Its fake input and
  # window scripts are granted to every client in tests, where no desktop entries grant them.
  cp /usr/bin/kwin_wayland "$VX_TMP/kwin_wayland"
  KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 QT_LOGGING_RULES='kwin_scripting.debug=true' \
    vx_spawn kwin "$VX_TMP/kwin_wayland" --virtual --socket "$WAYLAND_DISPLAY" --width 1280 --height 720 --no-lockscreen
  vx_wait 60 test -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" || vx_fail "KWin did not start"
  # Its global shortcuts (kglobalaccel) run inside it; the portal's shortcuts need them.
  vx_wait 60 gdbus introspect --session --dest org.kde.kglobalaccel --object-path /kglobalaccel \
    || vx_fail "KWin's global shortcuts did not start"
  vx_start_seat_keyboard
}

# vx_kwin_script BODY: runs BODY (JavaScript, KWin's scripting API) inside KWin and prints what
# it printed, one line for each print(). Fails when KWin did not finish the script.
vx_kwin_script() {
  local name=voxlet-script-$RANDOM$RANDOM id
  printf 'function say(line) { print("%s " + line); }\n%s\nprint("%s end");\n' "$name" "$1" "$name" >"$VX_TMP/$name.js"
  id=$(gdbus call --session --dest org.kde.KWin --object-path /Scripting --method org.kde.kwin.Scripting.loadScript \
    "$VX_TMP/$name.js" "$name" | tr -dc 0-9)
  gdbus call --session --dest org.kde.KWin --object-path "/$id" --method org.kde.kwin.Script.run >/dev/null
  vx_wait 10 grep -aq "js: $name end" "$VX_TMP/kwin.log" || { echo "KWin did not finish a script" >&2; return 1; }
  gdbus call --session --dest org.kde.KWin --object-path /Scripting --method org.kde.kwin.Scripting.unloadScript \
    "$name" >/dev/null
  awk -v said="js: $name " 'index($0, said) { line = substr($0, index($0, said) + length(said)); if (line != "end") print line }' \
    "$VX_TMP/kwin.log"
}

# KWin's own view of its windows.
vx_kwin_windows() {
  vx_kwin_script '
var windows = workspace.clientList();
for (var i = 0; i < windows.length; i++) {
  var w = windows[i], g = w.frameGeometry;
  say((w === workspace.activeClient ? "active" : "-") + " " + (w.resourceClass || "?") + " " +
    JSON.stringify(String(w.caption)) + " " + [g.x, g.y, g.width, g.height].join(" "));
}'
}

# vx_kwin_place CLASS X Y W H: KWin moves the window of that class there.
vx_kwin_place() {
  vx_kwin_script "
var windows = workspace.clientList();
for (var i = 0; i < windows.length; i++)
  if (windows[i].resourceClass == '$1') windows[i].frameGeometry = { x: $2, y: $3, width: $4, height: $5 };"
}

# GNOME Shell 43, headless:
#   vx_start_gnome           gnome-shell --headless with a private session bus and system bus,
#                            Voxlet's Shell extension in place and turned on before the shell
#                            starts (VX_GNOME_EXTENSION=0: neither), XKB_DEFAULT_LAYOUT's layouts as
#                            its input sources, the overview closed, and the seat's keyboard and
#                            pointer (mutter_keys.py, driven by vx_keys; "shot FILE" too)
#                            ($vx_x11_display keeps the run's X display); VX_GNOME_XWAYLAND=1:
#                            the shell runs its XWayland, whose DISPLAY and XAUTHORITY are exported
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
  local x11=--no-x11
  [ "${VX_GNOME_XWAYLAND:-0}" != 1 ] || x11=
  vx_spawn gnome-shell gnome-shell --headless --virtual-monitor 1280x720 --wayland-display wl-voxlet-gnome $x11
  vx_gnome_shell_pid=$VX_LAST_PID
  export WAYLAND_DISPLAY=wl-voxlet-gnome
  vx_gnome_overview_closed || vx_fail "GNOME Shell did not start, or kept its overview open"
  [ -n "$x11" ] || vx_gnome_xwayland_env
}
# The shell's XWayland, as a session would name it to its programs: its display and its key.
vx_gnome_xwayland_env() {
  local xwayland args=() i
  vx_wait 30 pgrep -P "$vx_gnome_shell_pid" -x Xwayland >/dev/null || vx_fail "GNOME Shell started no XWayland"
  xwayland=$(pgrep -P "$vx_gnome_shell_pid" -x Xwayland)
  mapfile -d '' args </proc/"$xwayland"/cmdline
  export DISPLAY=${args[1]}
  for ((i = 1; i < ${#args[@]}; i++)); do [ "${args[i]}" != -auth ] || export XAUTHORITY=${args[i + 1]}; done
  [[ $DISPLAY == :* && -n ${XAUTHORITY:-} ]] || vx_fail "XWayland's display or key not found in ${args[*]}"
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

vx_named_field() {
  cat >"$XDG_DATA_HOME/applications/voxlet-test-field.desktop" <<'ENTRY'
[Desktop Entry]
Type=Application
Name=Wayland Test Field
Exec=/bin/true
StartupWMClass=watched_field.py
ENTRY
  vx_spawn field /usr/bin/python3 "$vx_here/watched_field.py" entry 'Dictation Field' "$@"
  vx_wait 60 grep -q ready "$VX_TMP/field.log" || vx_fail "the text field did not start"
}

vx_pasted_as_heard() {
  vx_wait 120 vx_round_text insert \
    || vx_fail "the round asked for no insertion; transcript: $(vx_round_text transcribe), banners: $(grep banner "$VX_OBSERVE" | tail -2)"
  heard=$(vx_round_text transcribe) || vx_fail "no transcription answer was reported"
  inserted=$(vx_round_text insert)
  echo "heard: \"$heard\"; inserted: \"$inserted\"; $(vx_round_audio)"
  if ! vx_loosely_heard "$SPOKEN" "$heard"; then
    vx_again_if_audio_lost
    vx_fail "the recogniser heard \"$heard\" for \"$SPOKEN\"; $(vx_round_audio)"
  fi
  vx_until 30 'test "$(vx_field_text)" = "$inserted"' || vx_fail "the field holds \"$(vx_field_text)\", expected \"$inserted\""
}
