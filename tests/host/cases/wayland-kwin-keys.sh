#!/usr/bin/env bash
# On KWin with the user's keyboard on a Russian-first keymap (ru,us) and a chord of the user's own
# (Ctrl+Alt+D, the shortcut's first suggestion to KWin, and what presses here), the host's keys
# through the portal's remote desktop are key codes of that keymap: each program below gets the
# text whole, pasted with its own keys: the GTK field with Ctrl+V (the V found in the Latin
# layout), the VTE terminal sakura with Ctrl+Shift+V (its raw-mode `cat` writes exactly the bytes
# the paste delivered: a Ctrl+V would arrive as a ^V byte). The program is told apart by what the
# host's KWin script reports of the active window and its desktop entry's TerminalEmulator
# category. (foot 1.13 dies of a floating-point exception on headless KWin's output, so it is not
# among them.)
source "$VOXLET_ROOT/tests/host/lib.sh"
vx_setup
source "$VOXLET_ROOT/tests/host/wayland.sh"
export XKB_DEFAULT_LAYOUT=ru,us  # KWin's keymap, without a layout set in its own settings
vx_start_kwin
export VX_QUIET_CONSOLE=1
mkdir -p "$XDG_CONFIG_HOME/voxlet"
printf 'shortcut=Ctrl+Alt+D\n' >"$XDG_CONFIG_HOME/voxlet/host.conf"
kwin_layouts() { gdbus call --session --dest org.kde.keyboard --object-path /Layouts --method "org.kde.KeyboardLayouts.$1"; }
[[ $(kwin_layouts getLayoutsList) == "([('ru', "* ]] && [ "$(kwin_layouts getLayout)" = "(uint32 0,)" ] \
  || vx_fail "KWin's keyboard is not on the Russian layout first: $(kwin_layouts getLayoutsList), current $(kwin_layouts getLayout)"

inserted='Привет, мир — ж€v 日本 ok && ls "a b"'
cat >"$VX_TMP/paste.js" <<SCRIPT
if (window.__voxlet.window.label === 'main') {
  const v = window.__voxlet;
  v.listen('ptt-release', () => v.invoke('insert_text', { text: $(node -e 'console.log(JSON.stringify(process.argv[1]))' "$inserted") }));
}
SCRIPT
VX_EXTRA_SCRIPT=$VX_TMP/paste.js vx_start_voxlet
grep -qF 'Paste: remote desktop portal' "$VX_TMP/voxlet.log" || vx_fail "the host does not paste through the portal: $(grep Wayland "$VX_TMP/voxlet.log")"

field_text() { vx_field_text; }
sakura_text() { cat "$VX_TMP/sakura.out" 2>/dev/null; }
# program | its window's class in KWin | what reads back what it got
while IFS='|' read -r program class reader; do
  case $program in
    field) vx_spawn field /usr/bin/python3 "$vx_here/watched_field.py" entry 'Layout Field'
           vx_wait 60 grep -q ready "$VX_TMP/field.log" || vx_fail "the text field did not start" ;;
    sakura) vx_spawn sakura env LANG=C.UTF-8 sakura -e "$vx_here/terminal_sink.sh" "$VX_TMP/sakura.out" "$VX_TMP/sakura.raw"
            vx_wait 60 test -e "$VX_TMP/sakura.raw" || vx_fail "sakura did not start its sink" ;;
  esac
  vx_wait 30 eval "vx_kwin_windows | grep -q '^active $class '" || vx_fail "$program did not get the focus: $(vx_kwin_windows)"
  vx_keys "down ctrl" "down alt" "down d" "up d" "up alt" "up ctrl"
  vx_until 60 "test \"\$($reader)\" = \"\$inserted\"" \
    || vx_fail "$program got \"$($reader | od -c | head -5)\", expected \"$inserted\"; $(grep -e insert -e ptt-press "$VX_OBSERVE" | tail -3)"
  echo "$program: the text arrived whole"
done <<'ROWS'
field|watched_field.py|field_text
sakura|sakura|sakura_text
ROWS
