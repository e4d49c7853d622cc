// Synthetic key presses on X11 through the XTest extension. Each synthesiser opens its own
// display connection, so a worker never shares Xlib state with GTK or with another worker.

#include "platform/keyboard.h"

#include <algorithm>
#include <cstddef>
#include <ranges>
#include <thread>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "platform/linux/handles.h"

namespace voxlet {

namespace {

constexpr auto k_modifier_poll = std::chrono::milliseconds(5);

// X keysyms for Latin-1 characters equal the code point; anything else uses the Unicode range.
KeySym keysym_for(char32_t character)
{
    if ((character >= 0x20 && character <= 0x7e) || (character >= 0xa0 && character <= 0xff))
        return static_cast<KeySym>(character);
    return static_cast<KeySym>(0x01000000 | character);
}

class XTestKeyboard final : public Keyboard {
public:
    explicit XTestKeyboard(DisplayHandle display) : m_display(std::move(display)) { }

    ~XTestKeyboard() override
    {
        // Release in reverse order of pressing, then undo a borrowed key code, before the
        // connection closes; a key left down would keep acting for the whole desktop.
        for (KeyCode code : std::views::reverse(m_held))
            XTestFakeKeyEvent(m_display.get(), code, False, CurrentTime);
        if (m_borrowed) {
            KeySym none = NoSymbol;
            XChangeKeyboardMapping(m_display.get(), m_borrowed, 1, &none, 1);
        }
        XSync(m_display.get(), False);
    }

    std::expected<void, std::string> key_down(Key key) override { return send(code_of(key), true); }
    std::expected<void, std::string> key_up(Key key) override { return send(code_of(key), false); }

    std::expected<void, std::string> click_character(char32_t character) override
    {
        const KeySym keysym = keysym_for(character);
        KeyCode code = typing_key(keysym);
        if (!code) {
            auto borrowed = borrow_key_code(keysym);
            if (!borrowed)
                return std::unexpected(borrowed.error());
            code = *borrowed;
        }
        if (auto down = send(code, true); !down)
            return down;
        return send(code, false);
    }

    bool wait_for_modifiers_released(std::chrono::milliseconds limit) override
    {
        std::vector<KeyCode> modifiers;
        for (KeySym keysym : {XK_Shift_L, XK_Shift_R, XK_Control_L, XK_Control_R}) {
            if (KeyCode code = XKeysymToKeycode(m_display.get(), keysym))
                modifiers.push_back(code);
        }
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (true) {
            char keys[32] = {};
            XQueryKeymap(m_display.get(), keys);
            const bool held =
                std::ranges::any_of(modifiers, [&](KeyCode code) { return (keys[code / 8] >> (code % 8)) & 1; });
            if (!held)
                return true;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(k_modifier_poll);
        }
    }

private:
    KeyCode code_of(Key key)
    {
        switch (key) {
        case Key::Control:
            return XKeysymToKeycode(m_display.get(), XK_Control_L);
        }
        return 0;
    }

    // The key code whose first level in the active group types keysym, or 0. A key that types
    // it only with Shift would need Shift pressed too, so it does not count.
    KeyCode typing_key(KeySym keysym)
    {
        const KeyCode code = XKeysymToKeycode(m_display.get(), keysym);
        if (!code)
            return 0;
        XkbStateRec state{};
        const unsigned group = XkbGetState(m_display.get(), XkbUseCoreKbd, &state) == Success ? state.group : 0;
        return XkbKeycodeToKeysym(m_display.get(), code, static_cast<int>(group), 0) == keysym ? code : 0;
    }

    // Maps keysym onto a key code that has no symbols, for the length of this synthesiser.
    std::expected<KeyCode, std::string> borrow_key_code(KeySym keysym)
    {
        if (m_borrowed)
            XChangeKeyboardMapping(m_display.get(), m_borrowed, 1, &keysym, 1);
        else {
            int low = 0, high = 0, per_code = 0;
            XDisplayKeycodes(m_display.get(), &low, &high);
            KeySym* map = XGetKeyboardMapping(m_display.get(), static_cast<KeyCode>(low), high - low + 1, &per_code);
            if (!map)
                return std::unexpected("keyboard: cannot read the keyboard mapping");
            for (int code = high; code >= low && !m_borrowed; --code) {
                const KeySym* syms = map + static_cast<std::ptrdiff_t>(code - low) * per_code;
                if (std::all_of(syms, syms + per_code, [](KeySym s) { return s == NoSymbol; }))
                    m_borrowed = static_cast<KeyCode>(code);
            }
            XFree(map);
            if (!m_borrowed)
                return std::unexpected("keyboard: no spare key code to type the character");
            XChangeKeyboardMapping(m_display.get(), m_borrowed, 1, &keysym, 1);
        }
        // Clients reload their copy of the mapping when they hear of the change, and nothing
        // tells us when the target has; a key sent before that types nothing. 20 ms, and once
        // even 150 ms, lost the first character on a heavily loaded machine here, so the wait is
        // generous: this road is only taken in layouts with no key for the character.
        XSync(m_display.get(), False);
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        return m_borrowed;
    }

    std::expected<void, std::string> send(KeyCode code, bool down)
    {
        if (!code)
            return std::unexpected("keyboard: the key has no key code in this layout");
        if (!XTestFakeKeyEvent(m_display.get(), code, down ? True : False, CurrentTime))
            return std::unexpected("keyboard: the X server refused the key event");
        // A round trip rather than a flush: the server has handled the event when this returns,
        // so events sent afterwards on another connection (another worker) cannot overtake it.
        XSync(m_display.get(), False);
        if (down)
            m_held.push_back(code);
        else
            std::erase(m_held, code);
        return {};
    }

    DisplayHandle m_display;
    std::vector<KeyCode> m_held;
    KeyCode m_borrowed{0};
};

}  // namespace

std::expected<std::unique_ptr<Keyboard>, std::string> Keyboard::create()
{
    DisplayHandle display(XOpenDisplay(nullptr));
    if (!display)
        return std::unexpected("keyboard: cannot open the X display");
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display.get(), &event_base, &error_base, &major, &minor))
        return std::unexpected("keyboard: the X server has no XTest extension");
    return std::make_unique<XTestKeyboard>(std::move(display));
}

}  // namespace voxlet
