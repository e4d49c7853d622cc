#include "platform/hotkey.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "platform/linux/handles.h"

namespace voxlet {

namespace {

constexpr unsigned k_chord_modifiers = ControlMask | ShiftMask;
// The chord must fire whatever the state of Caps Lock and Num Lock (Mod2 on every common layout).
constexpr unsigned k_lock_variants[] = {0, Mod2Mask, LockMask, Mod2Mask | LockMask};
// The core modifier bits of an event's state. Above them an XKB-aware client such as GDK gets
// the keyboard group, which is not 0 while a second layout (Russian, Greek...) is active.
constexpr unsigned k_core_modifiers =
    ShiftMask | LockMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask;
constexpr auto k_release_poll = std::chrono::milliseconds(50);

// Shared with the release watchers, which may outlive the hotkey at exit.
struct ChordState {
    std::atomic<bool> alive{true};
    std::atomic<bool> held{false};
};

class HotkeyX11 final : public Hotkey {
public:
    HotkeyX11(Callbacks callbacks, GdkDisplay* gdk_display, Display* display, KeyCode space)
        : m_callbacks(std::move(callbacks)),
          m_gdk_display(gdk_display),
          m_display(display),
          m_root(DefaultRootWindow(display)),
          m_space(space),
          m_state(std::make_shared<ChordState>())
    { }

    ~HotkeyX11() override
    {
        // Watchers still sleeping see this and stop without calling back into a dead object.
        m_state->alive.store(false);
        gdk_window_remove_filter(nullptr, &HotkeyX11::filter, this);
        gdk_x11_display_error_trap_push(m_gdk_display);
        for (unsigned variant : k_lock_variants)
            XUngrabKey(m_display, m_space, k_chord_modifiers | variant, m_root);
        XFlush(m_display);
        gdk_x11_display_error_trap_pop_ignored(m_gdk_display);
    }

    std::expected<void, std::string> grab()
    {
        // Without this, a held key sends release/press pairs and every repeat would look like a new press.
        Bool supported = False;
        XkbSetDetectableAutoRepeat(m_display, True, &supported);

        gdk_x11_display_error_trap_push(m_gdk_display);
        for (unsigned variant : k_lock_variants)
            XGrabKey(m_display, m_space, k_chord_modifiers | variant, m_root, False, GrabModeAsync, GrabModeAsync);
        XSync(m_display, False);
        int error = gdk_x11_display_error_trap_pop(m_gdk_display);
        if (error != 0) {
            gdk_x11_display_error_trap_push(m_gdk_display);
            for (unsigned variant : k_lock_variants)
                XUngrabKey(m_display, m_space, k_chord_modifiers | variant, m_root);
            XSync(m_display, False);
            gdk_x11_display_error_trap_pop_ignored(m_gdk_display);
            if (error == BadAccess)
                return std::unexpected("Ctrl+Shift+Space is already taken by another program");
            return std::unexpected("cannot register Ctrl+Shift+Space (X error " + std::to_string(error) + ")");
        }
        gdk_window_add_filter(nullptr, &HotkeyX11::filter, this);
        return {};
    }

private:
    static GdkFilterReturn filter(GdkXEvent* raw, GdkEvent*, gpointer data)
    {
        auto* self = static_cast<HotkeyX11*>(data);
        auto* event = static_cast<XEvent*>(raw);
        if (event->type != KeyPress || event->xkey.keycode != self->m_space || event->xkey.window != self->m_root)
            return GDK_FILTER_CONTINUE;
        unsigned modifiers = event->xkey.state & k_core_modifiers & ~(LockMask | Mod2Mask);
        if (modifiers != k_chord_modifiers)
            return GDK_FILTER_CONTINUE;
        // GDK calls this from C: an exception must end here, never unwind through the toolkit.
        try {
            self->pressed();
        } catch (...) {
            std::fputs("voxlet: the push-to-talk press failed\n", stderr);
        }
        return GDK_FILTER_REMOVE;
    }

    void pressed()
    {
        // Key repeat (Xvfb repeats held XTest keys) sends more presses while the chord is held.
        if (m_state->held.exchange(true))
            return;
        try {
            m_callbacks.on_press();
        } catch (...) {
            // The press's work failed, but the hold still needs its release.
            std::fputs("voxlet: the push-to-talk press handler failed\n", stderr);
        }
        try {
            start_watcher([space = m_space, state = m_state, on_release = m_callbacks.on_release] {
                watch_release(space, state, on_release);
            });
        } catch (...) {
            // Without a watcher nobody would see Space come up and the page would wait for a
            // release forever; releasing at once ends the round as a short take instead.
            m_state->held.store(false);
            m_callbacks.on_release();
        }
    }

    void start_watcher(std::function<void()> watch)
    {
        if (m_callbacks.start_watcher)
            m_callbacks.start_watcher(std::move(watch));
        else
            std::thread(std::move(watch)).detach();
    }

    // Polls the key map on a connection of its own (Xlib connections are not shared between
    // threads) until Space is up, then reports the release once.
    static void watch_release(KeyCode space, std::shared_ptr<ChordState> state, std::function<void()> on_release)
    {
        DisplayHandle display(XOpenDisplay(nullptr));
        for (;;) {
            std::this_thread::sleep_for(k_release_poll);
            if (!state->alive.load())
                return;
            char keys[32] = {};
            // Without a connection the key state cannot be read; treat Space as released so the
            // page never waits for a release that would not come.
            if (display)
                XQueryKeymap(display.get(), keys);
            bool down = display && (keys[space / 8] & (1 << (space % 8)));
            if (!down)
                break;
        }
        if (!state->alive.load())
            return;
        // An exception leaving a thread's function would end the process.
        try {
            on_release();
        } catch (...) {
            std::fputs("voxlet: the push-to-talk release handler failed\n", stderr);
        }
        state->held.store(false);
    }

    Callbacks m_callbacks;
    GdkDisplay* m_gdk_display;
    Display* m_display;
    Window m_root;
    KeyCode m_space;
    std::shared_ptr<ChordState> m_state;
};

}  // namespace

std::expected<std::unique_ptr<Hotkey>, std::string> Hotkey::create(Callbacks callbacks)
{
    GdkDisplay* gdk_display = gdk_display_get_default();
    if (!gdk_display || !GDK_IS_X11_DISPLAY(gdk_display))
        return std::unexpected("the push-to-talk chord needs an X11 display");
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display);
    KeyCode space = XKeysymToKeycode(display, XK_space);
    if (space == 0)
        return std::unexpected("the keyboard has no Space key");
    auto hotkey = std::make_unique<HotkeyX11>(std::move(callbacks), gdk_display, display, space);
    if (auto grabbed = hotkey->grab(); !grabbed)
        return std::unexpected(grabbed.error());
    return hotkey;
}

}  // namespace voxlet
