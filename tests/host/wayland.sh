# Helpers for the host cases under a headless Wayland compositor; source after lib.sh.
#   vx_start_sway            a headless sway with its own runtime folder in $VX_TMP, the seat's
#                            keyboard (wl_keys) and WAYLAND_DISPLAY/SWAYSOCK set, DISPLAY unset,
#                            so everything started after it is a native Wayland program; with
#                            VX_XWAYLAND=1 sway runs XWayland too, and VX_XWAYLAND_DISPLAY names
#                            its display for the X11 programs a case starts there (found from
#                            sway's own sockets, so other X servers on the machine do not count)
#   vx_keys LINE...          sends lines to the seat's keyboard ("down ctrl", "tap v") and waits
#                            until the compositor has each
#   vx_sway_focused          the app_id (or title) of the window sway has focused
#   vx_sway_click X Y        the seat's pointer (wl_keys too) clicks at X,Y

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
