#include "platform/linux/x11_chord.h"

#include <utility>

#include <X11/keysym.h>

namespace voxlet {

namespace {

// The chord must fire whatever the state of Caps Lock and Num Lock (Mod2 on every common layout).
constexpr unsigned k_lock_variants[] = {0, Mod2Mask, LockMask, Mod2Mask | LockMask};

// Alt and Super sit on Mod1 and Mod4 in every keymap XKB ships.
unsigned modifier_mask(const Chord& chord)
{
    unsigned mask = 0;
    if (chord.has(ChordModifier::Ctrl))
        mask |= ControlMask;
    if (chord.has(ChordModifier::Alt))
        mask |= Mod1Mask;
    if (chord.has(ChordModifier::Shift))
        mask |= ShiftMask;
    if (chord.has(ChordModifier::Super))
        mask |= Mod4Mask;
    return mask;
}

// The keysym of a chord's key by its canonical name (see core/chord.h).
KeySym key_symbol(const std::string& key)
{
    if (key.size() == 1 && key[0] >= 'A' && key[0] <= 'Z')
        return XK_a + (key[0] - 'A');
    if (key.size() == 1 && key[0] >= '0' && key[0] <= '9')
        return XK_0 + (key[0] - '0');
    if (key.size() >= 2 && key[0] == 'F')
        return XK_F1 + (std::stoi(key.substr(1)) - 1);
    static const std::pair<const char*, KeySym> named[] = {{"Space", XK_space}, {"Enter", XK_Return}, {"Tab", XK_Tab},
        {"Backspace", XK_BackSpace}, {"Insert", XK_Insert}, {"Delete", XK_Delete}, {"Home", XK_Home}, {"End", XK_End},
        {"PageUp", XK_Prior}, {"PageDown", XK_Next}, {"Up", XK_Up}, {"Down", XK_Down}, {"Left", XK_Left},
        {"Right", XK_Right}};
    for (const auto& [name, symbol] : named)
        if (key == name)
            return symbol;
    return NoSymbol;
}

// The errors of one display while a grab is checked; the errors of any other display go to the
// handler that was there before (GDK's, once the toolkit runs).
class ErrorTrap {
public:
    explicit ErrorTrap(Display* display)
    {
        s_display = display;
        s_error = 0;
        s_previous = XSetErrorHandler(&ErrorTrap::handle);
    }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;
    ~ErrorTrap()
    {
        XSetErrorHandler(s_previous);
        s_display = nullptr;
    }

    // Waits for the server to have handled every request so far and returns the first error.
    int sync()
    {
        XSync(s_display, False);
        return s_error;
    }

private:
    static int handle(Display* display, XErrorEvent* error)
    {
        if (display != s_display)
            return s_previous ? s_previous(display, error) : 0;
        if (s_error == 0)
            s_error = error->error_code;
        return 0;
    }

    static inline Display* s_display = nullptr;
    static inline int s_error = 0;
    static inline XErrorHandler s_previous = nullptr;
};

}  // namespace

std::expected<X11Chord, HotkeyError> resolve_chord(Display* display, const Chord& chord)
{
    X11Chord resolved{0, modifier_mask(chord), chord_text(chord)};
    KeySym symbol = key_symbol(chord.key);
    if (symbol != NoSymbol)
        resolved.key = XKeysymToKeycode(display, symbol);
    if (resolved.key == 0)
        return std::unexpected(HotkeyError{HotkeyError::Kind::Failed, "the keyboard has no " + chord.key + " key"});
    return resolved;
}

int grab_chord(Display* display, const X11Chord& chord)
{
    int error = 0;
    {
        ErrorTrap trap(display);
        for (unsigned variant : k_lock_variants)
            XGrabKey(display, chord.key, chord.modifiers | variant, DefaultRootWindow(display), False, GrabModeAsync,
                GrabModeAsync);
        error = trap.sync();
    }
    if (error != 0)
        ungrab_chord(display, chord);
    return error;
}

void ungrab_chord(Display* display, const X11Chord& chord)
{
    if (chord.key == 0)
        return;
    ErrorTrap trap(display);
    for (unsigned variant : k_lock_variants)
        XUngrabKey(display, chord.key, chord.modifiers | variant, DefaultRootWindow(display));
    (void)trap.sync();
}

}  // namespace voxlet
