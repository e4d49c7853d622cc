/* Voxlet's helper inside GNOME Shell 43 and 44, where no program outside the shell can hear a
   shortcut's release, send keys without a dialog, own the clipboard from the background or draw
   a window that never takes the focus. It owns com.northpier.voxlet.Shell on the session bus:
     GrabChord(accelerator)      the push-to-talk chord; Pressed once per hold (key repeats are
                                 not presses), Released when one of its modifiers comes up
     Key(code, pressed)          a key of the shell's own virtual keyboard, by evdev code, so
                                 shortcuts follow the user's layout as a real key would
     HeldModifiers()             the modifiers held on the seat now
     SetClipboard / GetClipboard the clipboard's text
     FocusedApp()                the focused window's application name, class, title and pid
     SetPill(state, level)       the pill: "recording" (with the microphone's level, 0..1),
                                 "working", "message" or "hidden"
     SetPillText(text, tone)     the pill's words: a message ("ok" or "warn"), the words heard
                                 so far over the meter ("words"), or none ("", "")
   The first program to grab a chord owns the connection until it leaves the bus: until then no
   other program may grab, send keys, read or set the clipboard, ask what has the focus or draw
   the pill (they would get what GNOME keeps from programs outside the shell), and when it leaves,
   what it grabbed and held is let go. */
const { Gio, GLib, St, Shell, Clutter, Meta, Pango } = imports.gi;
const Main = imports.ui.main;
const Workspace = imports.ui.workspace;
const WorkspaceThumbnail = imports.ui.workspaceThumbnail;

const BUS_NAME = 'com.northpier.voxlet.Shell';
const OBJECT_PATH = '/com/northpier/voxlet/Shell';
const IFACE = `<node><interface name="com.northpier.voxlet.Shell">
  <method name="GrabChord"><arg name="accelerator" type="s" direction="in"/><arg name="error" type="s" direction="out"/></method>
  <signal name="Pressed"/>
  <signal name="Released"/>
  <method name="Key"><arg name="code" type="u" direction="in"/><arg name="pressed" type="b" direction="in"/></method>
  <method name="HeldModifiers"><arg name="modifiers" type="u" direction="out"/></method>
  <method name="SetClipboard"><arg name="text" type="s" direction="in"/></method>
  <method name="GetClipboard"><arg name="text" type="s" direction="out"/></method>
  <method name="FocusedApp"><arg name="app" type="s" direction="out"/><arg name="wm_class" type="s" direction="out"/><arg name="title" type="s" direction="out"/><arg name="pid" type="i" direction="out"/></method>
  <method name="SetPill"><arg name="state" type="s" direction="in"/><arg name="level" type="d" direction="in"/></method>
  <method name="SetPillText"><arg name="text" type="s" direction="in"/><arg name="tone" type="s" direction="in"/></method>
</interface></node>`;

// How often the held chord's modifiers are looked at for its release.
const RELEASE_POLL_MS = 20;
// The title of the window the program keeps its console's page in while the console is hidden:
// drawn (so the page runs at full rate) but seen by nobody, and never given the focus.
const PARKED_TITLE = 'Voxlet (parked)';
const MODIFIER_MASKS = {
    '<Control>': Clutter.ModifierType.CONTROL_MASK, '<Shift>': Clutter.ModifierType.SHIFT_MASK,
    '<Alt>': Clutter.ModifierType.MOD1_MASK, '<Super>': Clutter.ModifierType.MOD4_MASK,
};

// The pill as the program's own page draws it elsewhere: a dark capsule with a violet edge, twelve
// bars (the middle two violet), a row of breathing dots while the round works, and for a message
// a wider box with up to a few centred lines, its edge in the message's tone; the words heard so
// far go on one line over the bars.
const BARS = 12, BAR_WIDTH = 3, BAR_GAP = 3, BAR_REST = 4, DOTS = 8, DOT_SIZE = 4, DOT_GAP = 4;
const PILL_WIDTH = 148, PILL_HEIGHT = 34, PILL_BOTTOM_GAP = 64;
const MESSAGE_WIDTH = 212, WORDS_WIDTH = 128, ROW_HEIGHT = 26, PILL_MAX_HEIGHT = 104;
const INK = 'rgba(23, 20, 31, 0.92)', PAPER = '#faf8f4', VIOLET = '#8e7ff5';
const EDGES = { '': 'rgba(142, 127, 245, 0.4)', words: 'rgba(142, 127, 245, 0.4)', ok: '#3f8e5f', warn: '#e9a23b' };

class Pill {
    constructor() {
        this.actor = new St.BoxLayout({ vertical: true, reactive: false, can_focus: false, track_hover: false, visible: false });
        this._words = new St.Label({ style: `color: ${PAPER}; font-size: 11px; max-width: ${WORDS_WIDTH}px;`,
            x_align: Clutter.ActorAlign.CENTER, visible: false });
        // The newest words matter: what does not fit gives way at the start of the line.
        this._words.clutter_text.ellipsize = Pango.EllipsizeMode.START;
        this._row = new St.BoxLayout({ style: `spacing: ${BAR_GAP}px;`, x_align: Clutter.ActorAlign.CENTER,
            y_align: Clutter.ActorAlign.CENTER, y_expand: true, height: ROW_HEIGHT });
        this._bars = [];
        for (let i = 0; i < BARS; i++) {
            const middle = i === BARS / 2 - 1 || i === BARS / 2;
            const bar = new St.Widget({ style: `background-color: ${middle ? VIOLET : PAPER}; border-radius: 2px;`,
                width: BAR_WIDTH, height: BAR_REST, y_align: Clutter.ActorAlign.CENTER, reactive: false });
            this._row.add_child(bar);
            this._bars.push(bar);
        }
        this._dots = new St.BoxLayout({ style: `spacing: ${DOT_GAP}px;`, x_align: Clutter.ActorAlign.CENTER,
            y_align: Clutter.ActorAlign.CENTER, y_expand: true, height: ROW_HEIGHT, visible: false });
        for (let i = 0; i < DOTS; i++) {
            this._dots.add_child(new St.Widget({ style: `background-color: ${PAPER}; border-radius: ${DOT_SIZE / 2}px;`,
                width: DOT_SIZE, height: DOT_SIZE, y_align: Clutter.ActorAlign.CENTER, reactive: false, opacity: 77 }));
        }
        this._says = new St.Label({ style: `color: ${PAPER}; font-size: 11px; font-weight: bold; text-align: center;`,
            x_align: Clutter.ActorAlign.FILL, y_align: Clutter.ActorAlign.CENTER, y_expand: true, visible: false });
        const says = this._says.clutter_text;
        says.line_wrap = true;
        says.line_wrap_mode = Pango.WrapMode.WORD_CHAR;
        says.line_alignment = Pango.Alignment.CENTER;
        says.ellipsize = Pango.EllipsizeMode.END;
        for (const part of [this._words, this._row, this._dots, this._says]) this.actor.add_child(part);
        this._state = 'hidden';
        this._level = 0;
        this._text = '';
        this._tone = '';
        // Chrome that leaves the input region alone: clicks on the pill reach the window below.
        Main.layoutManager.addTopChrome(this.actor, { affectsInputRegion: false, trackFullscreen: false });
    }

    set(state, level) {
        this._state = state;
        this._level = Math.max(0, Math.min(1, level));
        this._draw();
    }

    say(text, tone) {
        this._text = text;
        this._tone = Object.hasOwn(EDGES, tone) ? tone : '';
        this._draw();
    }

    _draw() {
        if (this._state === 'hidden') { this._breathe(false); this.actor.hide(); return; }
        // A message replaces the bars whatever the round's state; the words heard show only while
        // recording.
        const message = this._text !== '' && (this._tone === 'ok' || this._tone === 'warn');
        const words = !message && this._state === 'recording' && this._tone === 'words' && this._text !== '';
        const working = !message && this._state === 'working';
        this._says.visible = message;
        this._row.visible = !message && !working;
        this._breathe(working);
        this._words.visible = words;
        if (message) this._says.text = this._text;
        if (words) this._words.text = this._text;
        const width = message ? MESSAGE_WIDTH : PILL_WIDTH;
        const radius = message || words ? 14 : PILL_HEIGHT / 2;
        const padding = message ? '7px 12px' : words ? '4px 10px' : '0';
        this.actor.style = `background-color: ${INK}; border: 1px solid ${EDGES[message ? this._tone : '']}; ` +
            `border-radius: ${radius}px; padding: ${padding}; spacing: 2px;`;
        this._bars.forEach((bar, i) => {
            // The middle bars follow the level most; outside a recording they lie flat.
            const shape = 1 - Math.abs(i - (BARS - 1) / 2) / BARS;
            bar.height = this._state === 'recording'
                ? Math.max(BAR_REST, Math.round(BAR_REST + this._level * shape * (ROW_HEIGHT - BAR_REST))) : BAR_REST;
        });
        this.actor.width = width;
        this.actor.height = -1;
        const [, natural] = this.actor.get_preferred_height(width);
        const height = message || words ? Math.min(PILL_MAX_HEIGHT, Math.max(PILL_HEIGHT, natural)) : PILL_HEIGHT;
        this.actor.height = height;
        // Its bottom stays where the meter's is; a taller pill grows upwards.
        const monitor = Main.layoutManager.primaryMonitor;
        if (monitor)
            this.actor.set_position(monitor.x + Math.round((monitor.width - width) / 2),
                monitor.y + monitor.height - PILL_BOTTOM_GAP - height);
        this.actor.show();
    }

    // The working dots fade in and out one after another, as on the page, while they show.
    _breathe(on) {
        if (on === this._dots.visible) return;
        this._dots.visible = on;
        this._dots.get_children().forEach((dot, i) => {
            dot.remove_all_transitions();
            dot.opacity = 77;
            if (on)
                dot.ease({ opacity: 230, duration: 700, delay: i * 120, mode: Clutter.AnimationMode.EASE_IN_OUT_QUAD,
                    repeatCount: -1, autoReverse: true });
        });
    }

    destroy() { this._breathe(false); Main.layoutManager.removeChrome(this.actor); this.actor.destroy(); }
}

class VoxletShell {
    constructor() {
        this._pill = new Pill();
        this._keyboard = Clutter.get_default_backend().get_default_seat()
            .create_virtual_device(Clutter.InputDeviceType.KEYBOARD_DEVICE);
        this._held = new Set();
        this._action = Meta.KeyBindingAction.NONE;
        this._accelerator = '';
        this._owner = null;
        this._ownerWatch = 0;
        this._releaseWatch = 0;
        this._chordDown = false;
        this._dbus = Gio.DBusExportedObject.wrapJSObject(IFACE, this);
        this._dbus.export(Gio.DBus.session, OBJECT_PATH);
        this._accelerated = global.display.connect('accelerator-activated',
            (display, action) => { if (action === this._action && action !== Meta.KeyBindingAction.NONE) this._press(); });
        this._ownerPid = -1;
        this._lastFocus = null;
        this._watched = new Set();
        this._created = global.display.connect('window-created', (display, window) => this._watchTitle(window));
        this._focused = global.display.connect('notify::focus-window', () => this._keepFocus());
        this._name = Gio.bus_own_name_on_connection(Gio.DBus.session, BUS_NAME, Gio.BusNameOwnerFlags.NONE, null, null);
    }

    // Whether the caller may use the connection (answered with an error when not).
    _allowed(invocation) {
        if (!this._owner || invocation.get_sender() === this._owner) return true;
        invocation.return_dbus_error('org.freedesktop.DBus.Error.AccessDenied',
            'Another program holds Voxlet\'s connection to the shell');
        return false;
    }

    GrabChordAsync([accelerator], invocation) {
        if (this._owner && invocation.get_sender() !== this._owner) {
            invocation.return_value(new GLib.Variant('(s)', [`${accelerator} is taken: another program holds Voxlet's connection to the shell`]));
            return;
        }
        const action = global.display.grab_accelerator(accelerator, Meta.KeyBindingFlags.IGNORE_AUTOREPEAT);
        if (action === Meta.KeyBindingAction.NONE) {
            invocation.return_value(new GLib.Variant('(s)', [`${accelerator} is taken by another shortcut`]));
            return;
        }
        // The new chord is held before the old one goes, so a refusal leaves the old one working.
        this._ungrab();
        this._action = action;
        this._accelerator = accelerator;
        Main.wm.allowKeybinding(Meta.external_binding_name_for_action(action),
            Shell.ActionMode.NORMAL | Shell.ActionMode.OVERVIEW | Shell.ActionMode.POPUP);
        this._follow(invocation.get_sender());
        invocation.return_value(new GLib.Variant('(s)', ['']));
    }

    KeyAsync([code, pressed], invocation) {
        if (!this._allowed(invocation)) return;
        this._key(code, pressed);
        invocation.return_value(null);
    }

    _key(code, pressed) {
        const state = pressed ? Clutter.KeyState.PRESSED : Clutter.KeyState.RELEASED;
        this._keyboard.notify_key(GLib.get_monotonic_time(), code, state);
        if (pressed) this._held.add(code); else this._held.delete(code);
    }

    HeldModifiers() { return global.get_pointer()[2]; }

    SetClipboardAsync([text], invocation) {
        if (!this._allowed(invocation)) return;
        St.Clipboard.get_default().set_text(St.ClipboardType.CLIPBOARD, text);
        invocation.return_value(null);
    }

    GetClipboardAsync(params, invocation) {
        if (!this._allowed(invocation)) return;
        St.Clipboard.get_default().get_text(St.ClipboardType.CLIPBOARD,
            (clipboard, text) => invocation.return_value(new GLib.Variant('(s)', [text || ''])));
    }

    FocusedAppAsync(params, invocation) {
        if (!this._allowed(invocation)) return;
        const window = global.display.focus_window;
        const app = window ? Shell.WindowTracker.get_default().get_window_app(window) : null;
        // An application the shell only knows by its window has a made-up name ("window:12"): none.
        const named = app && !app.is_window_backed() ? app.get_name() : '';
        invocation.return_value(new GLib.Variant('(sssi)', window
            ? [named || '', window.get_wm_class() || '', window.get_title() || '', window.get_pid()] : ['', '', '', -1]));
    }

    SetPillAsync([state, level], invocation) {
        if (!this._allowed(invocation)) return;
        this._pill.set(state, level);
        invocation.return_value(null);
    }

    SetPillTextAsync([text, tone], invocation) {
        if (!this._allowed(invocation)) return;
        this._pill.say(text, tone);
        invocation.return_value(null);
    }

    _isParked(window) {
        return window && window.get_title() === PARKED_TITLE && window.get_pid() === this._ownerPid;
    }

    // A window is made before the program titles it: the owner's windows are watched until then.
    _watchTitle(window) {
        if (window.get_pid() !== this._ownerPid || this._watched.has(window)) return;
        this._watched.add(window);
        const titled = window.connect('notify::title', () => this._park(window));
        window.connect('unmanaged', () => { window.disconnect(titled); this._watched.delete(window); });
        this._park(window);
    }

    _park(window) {
        if (!this._isParked(window)) return;
        // The window's own actor is the shell's to animate (its map effect fades it in): what
        // goes transparent is the surface inside it, still drawn, so the program gets its frames.
        const actor = window.get_compositor_private();
        if (actor) for (const surface of actor.get_children()) surface.opacity = 0;
    }

    // A window that is mapped takes the focus; the parked one gives it back at once.
    _keepFocus() {
        const focused = global.display.focus_window;
        if (!this._isParked(focused)) { this._lastFocus = focused; return; }
        this._park(focused);
        if (this._lastFocus && this._lastFocus.get_compositor_private())
            this._lastFocus.activate(global.get_current_time());
    }

    _press() {
        if (this._chordDown) return;  // a key repeat, or a press while the last release is pending
        this._chordDown = true;
        this._dbus.emit_signal('Pressed', null);
        const wanted = Object.entries(MODIFIER_MASKS).filter(([name]) => this._accelerator.includes(name)).map(([, mask]) => mask);
        this._releaseWatch = GLib.timeout_add(GLib.PRIORITY_DEFAULT, RELEASE_POLL_MS, () => {
            const mods = global.get_pointer()[2];
            if (wanted.every(mask => (mods & mask) !== 0)) return GLib.SOURCE_CONTINUE;
            this._releaseWatch = 0;
            this._release();
            return GLib.SOURCE_REMOVE;
        });
    }

    _release() {
        if (!this._chordDown) return;
        this._chordDown = false;
        this._dbus.emit_signal('Released', null);
    }

    // The program that grabbed the chord: when it leaves the bus, its chord, keys and pill go too.
    _follow(sender) {
        if (this._owner === sender) return;
        if (this._ownerWatch) Gio.bus_unwatch_name(this._ownerWatch);
        this._owner = sender;
        try {
            [this._ownerPid] = Gio.DBus.session.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus',
                'org.freedesktop.DBus', 'GetConnectionUnixProcessID', new GLib.Variant('(s)', [sender]),
                new GLib.VariantType('(u)'), Gio.DBusCallFlags.NONE, -1, null).deepUnpack();
        } catch (e) {
            this._ownerPid = -1;
        }
        // Its windows made before (when this extension was turned off and on again while it ran).
        for (const actor of global.get_window_actors()) this._watchTitle(actor.get_meta_window());
        this._ownerWatch = Gio.bus_watch_name_on_connection(Gio.DBus.session, sender, Gio.BusNameWatcherFlags.NONE, null,
            () => {
                this._ungrab();
                this._letKeysGo();
                this._pill.set('hidden', 0);
                this._pill.say('', '');
                this._owner = null;
            });
    }

    _ungrab() {
        if (this._releaseWatch) { GLib.source_remove(this._releaseWatch); this._releaseWatch = 0; }
        this._release();
        if (this._action !== Meta.KeyBindingAction.NONE) global.display.ungrab_accelerator(this._action);
        this._action = Meta.KeyBindingAction.NONE;
        this._accelerator = '';
    }

    _letKeysGo() { for (const code of [...this._held]) this._key(code, false); }

    destroy() {
        // Turned off, the extension leaves the parked window as the program made it.
        for (const window of this._watched) {
            const actor = window.get_compositor_private();
            if (this._isParked(window) && actor) for (const surface of actor.get_children()) surface.opacity = 255;
        }
        this._ungrab();
        this._letKeysGo();
        if (this._ownerWatch) Gio.bus_unwatch_name(this._ownerWatch);
        global.display.disconnect(this._accelerated);
        global.display.disconnect(this._created);
        global.display.disconnect(this._focused);
        Gio.bus_unown_name(this._name);
        this._dbus.unexport();
        this._pill.destroy();
        this._keyboard = null;
    }
}

// The overview's windows and its workspace thumbnails leave the parked window out, as they do
// windows that skip the taskbar (a property a Wayland program cannot set).
const OVERVIEW_FILTERS = [Workspace.Workspace.prototype, WorkspaceThumbnail.WorkspaceThumbnail.prototype];

class Extension {
    enable() {
        this._shell = new VoxletShell();
        const shell = this._shell;
        this._filters = OVERVIEW_FILTERS.map(prototype => [prototype, prototype._isOverviewWindow]);
        for (const [prototype, original] of this._filters) {
            prototype._isOverviewWindow = function (window) {
                const meta = window.get_meta_window ? window.get_meta_window() : window;
                return !shell._isParked(meta) && original.call(this, window);
            };
        }
    }

    disable() {
        for (const [prototype, original] of this._filters) prototype._isOverviewWindow = original;
        this._filters = [];
        this._shell.destroy();
        this._shell = null;
    }
}

function init() { return new Extension(); }
