// Synthetic key presses on X11 through the XTest extension. Each synthesiser opens its own
// display connection, so a worker never shares Xlib state with GTK or with another worker.

#include "platform/keyboard.h"

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <optional>
#include <ranges>
#include <thread>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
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

// The longest wait for clients to reload the keyboard mapping after it changed. Nothing tells us
// when the target has; a key sent before that types nothing. 20 ms, and once even 150 ms, lost
// the first character on a heavily loaded machine here, so the wait is generous: it is paid
// once per borrowed character for the program's life, never per paste.
constexpr auto k_mapping_settle = std::chrono::milliseconds(400);
// Borrowed codes kept mapped at once; past this the least recently typed one is mapped anew.
constexpr std::size_t k_borrowed_limit = 8;
// Lists the borrowed codes as (code, keysym) pairs on the root window, so a run that ended
// without giving them back (a crash, a kill) is cleaned up after by the next start.
constexpr const char* k_borrowed_property = "_VOXLET_BORROWED_KEYS";

// Key codes borrowed for characters no key types, for the whole process. A character keeps
// its code for the program's life: every rewrite of the mapping costs each client a reload
// and the wait for it, and a code rewritten while the target has yet to read a key sent
// through it would type the new character instead of the old one. The callers hold the paste
// lock, so no rewrite lands inside another paste.
class BorrowedKeys {
public:
    static BorrowedKeys& instance()
    {
        static BorrowedKeys keys;
        return keys;
    }

    // The code that types keysym, borrowing one when needed; fresh tells whether the mapping
    // had to change (the caller then waits for clients to reload it).
    std::expected<KeyCode, std::string> code_for(KeySym keysym, bool& fresh)
    {
        std::lock_guard lock(m_mutex);
        fresh = false;
        if (auto it = std::ranges::find(m_codes, keysym, &Borrowed::keysym); it != m_codes.end()) {
            Borrowed used = *it;
            m_codes.erase(it);
            m_codes.push_back(used);  // most recently typed last
            return used.code;
        }
        if (!open())
            return std::unexpected("keyboard: cannot open the X display");
        // A new code while there are spare ones and the limit allows; else the least recently
        // typed character gives up its code.
        std::optional<KeyCode> spare = m_codes.size() < k_borrowed_limit ? spare_code() : std::nullopt;
        if (!spare && m_codes.empty())
            return std::unexpected("keyboard: no spare key code to type the character");
        KeyCode code = 0;
        if (spare) {
            code = *spare;
        } else {
            code = m_codes.front().code;
            m_codes.erase(m_codes.begin());
        }
        m_codes.push_back({code, keysym});
        // Listed before the mapping changes, so a crash in between still leaves a record.
        write_record();
        XChangeKeyboardMapping(m_display.get(), code, 1, &keysym, 1);
        XSync(m_display.get(), False);
        fresh = true;
        return code;
    }

    // Unmaps every code this process borrowed and every code the record on the display lists
    // (what an earlier run left behind), then removes the record.
    void give_back()
    {
        std::lock_guard lock(m_mutex);
        if (!open())
            return;
        std::vector<Borrowed> all = read_record();
        all.insert(all.end(), m_codes.begin(), m_codes.end());
        m_codes.clear();
        for (const Borrowed& entry : all) {
            // A code the layout has since given a meaning of its own is left alone.
            int per_code = 0;
            XHandle<KeySym> syms(XGetKeyboardMapping(m_display.get(), entry.code, 1, &per_code));
            if (!syms || per_code < 1 || syms.get()[0] != entry.keysym)
                continue;
            KeySym none = NoSymbol;
            XChangeKeyboardMapping(m_display.get(), entry.code, 1, &none, 1);
        }
        XDeleteProperty(m_display.get(), DefaultRootWindow(m_display.get()), m_record);
        XSync(m_display.get(), False);
    }

private:
    struct Borrowed {
        KeyCode code;
        KeySym keysym;
    };

    BorrowedKeys() = default;

    bool open()
    {
        if (!m_display) {
            m_display.reset(XOpenDisplay(nullptr));
            if (m_display)
                m_record = XInternAtom(m_display.get(), k_borrowed_property, False);
        }
        return m_display != nullptr;
    }

    // The highest key code with no symbol at all that is not ours already.
    std::optional<KeyCode> spare_code()
    {
        int low = 0, high = 0, per_code = 0;
        XDisplayKeycodes(m_display.get(), &low, &high);
        XHandle<KeySym> map(XGetKeyboardMapping(m_display.get(), static_cast<KeyCode>(low), high - low + 1, &per_code));
        if (!map)
            return std::nullopt;
        for (int code = high; code >= low; --code) {
            const KeySym* syms = map.get() + static_cast<std::ptrdiff_t>(code - low) * per_code;
            if (std::all_of(syms, syms + per_code, [](KeySym s) { return s == NoSymbol; })
                && std::ranges::find(m_codes, static_cast<KeyCode>(code), &Borrowed::code) == m_codes.end())
                return static_cast<KeyCode>(code);
        }
        return std::nullopt;
    }

    void write_record()
    {
        std::vector<long> pairs;
        for (const Borrowed& entry : m_codes) {
            pairs.push_back(entry.code);
            pairs.push_back(static_cast<long>(entry.keysym));
        }
        XChangeProperty(m_display.get(), DefaultRootWindow(m_display.get()), m_record, XA_INTEGER, 32, PropModeReplace,
            reinterpret_cast<const unsigned char*>(pairs.data()), static_cast<int>(pairs.size()));
    }

    std::vector<Borrowed> read_record()
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* raw = nullptr;
        std::vector<Borrowed> entries;
        if (XGetWindowProperty(m_display.get(), DefaultRootWindow(m_display.get()), m_record, 0, 1024, False,
                XA_INTEGER, &type, &format, &count, &after, &raw)
            != Success)
            return entries;
        XHandle<unsigned char> owned(raw);
        if (type != XA_INTEGER || format != 32)
            return entries;
        // Format-32 property data comes back as longs whatever their size.
        const auto* values = reinterpret_cast<const long*>(raw);
        for (unsigned long i = 0; i + 1 < count; i += 2) {
            const long code = values[i];
            if (code >= 8 && code <= 255)
                entries.push_back({static_cast<KeyCode>(code), static_cast<KeySym>(values[i + 1])});
        }
        return entries;
    }

    std::mutex m_mutex;
    DisplayHandle m_display;
    Atom m_record = 0;
    std::vector<Borrowed> m_codes;
};

class XTestKeyboard final : public Keyboard {
public:
    explicit XTestKeyboard(DisplayHandle display) : m_display(std::move(display)) { }

    ~XTestKeyboard() override
    {
        // Release in reverse order of pressing before the connection closes; a key left down
        // would keep acting for the whole desktop. Borrowed codes stay mapped (see BorrowedKeys).
        for (KeyCode code : std::views::reverse(m_held))
            XTestFakeKeyEvent(m_display.get(), code, False, CurrentTime);
        XSync(m_display.get(), False);
    }

    std::expected<void, std::string> key_down(Key key) override { return send(code_of(key), true); }
    std::expected<void, std::string> key_up(Key key) override { return send(code_of(key), false); }

    std::expected<void, std::string> click_character(char32_t character) override
    {
        const KeySym keysym = keysym_for(character);
        return click(typing_key(keysym), keysym);
    }

    std::expected<void, std::string> click_shortcut(char32_t letter) override
    {
        const KeySym keysym = keysym_for(letter);
        KeyCode code = typing_key(keysym);
        if (!code)
            code = key_in_any_group(keysym);
        return click(code, keysym);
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
        case Key::Shift:
            return XKeysymToKeycode(m_display.get(), XK_Shift_L);
        case Key::Insert:
            return XKeysymToKeycode(m_display.get(), XK_Insert);
        case Key::Left:
            return XKeysymToKeycode(m_display.get(), XK_Left);
        case Key::BackSpace:
            return XKeysymToKeycode(m_display.get(), XK_BackSpace);
        }
        return 0;
    }

    // Clicks code, or, without one, a code borrowed for keysym.
    std::expected<void, std::string> click(KeyCode code, KeySym keysym)
    {
        if (!code) {
            bool fresh = false;
            auto borrowed = BorrowedKeys::instance().code_for(keysym, fresh);
            if (!borrowed)
                return std::unexpected(borrowed.error());
            code = *borrowed;
            if (fresh)
                std::this_thread::sleep_for(k_mapping_settle);
        }
        if (auto down = send(code, true); !down)
            return down;
        return send(code, false);
    }

    // The active keyboard group, which decides what a key types.
    unsigned active_group()
    {
        XkbStateRec state{};
        return XkbGetState(m_display.get(), XkbUseCoreKbd, &state) == Success ? state.group : 0;
    }

    // The key code whose first level in the active group types keysym, or 0. A key that types
    // it only with Shift would need Shift pressed too, so it does not count.
    KeyCode typing_key(KeySym keysym)
    {
        const unsigned group = active_group();
        int low = 0, high = 0;
        XDisplayKeycodes(m_display.get(), &low, &high);
        for (int code = low; code <= high; ++code) {
            if (XkbKeycodeToKeysym(m_display.get(), static_cast<KeyCode>(code), static_cast<int>(group), 0) == keysym)
                return static_cast<KeyCode>(code);
        }
        return 0;
    }

    // The key code that carries keysym at the first level of any group. Toolkits match a
    // shortcut against every group of the key pressed, so Ctrl plus the key that is V in the
    // Latin group pastes while a Cyrillic group is active, with no change to the mapping.
    KeyCode key_in_any_group(KeySym keysym)
    {
        int low = 0, high = 0;
        XDisplayKeycodes(m_display.get(), &low, &high);
        for (int group = 0; group < XkbNumKbdGroups; ++group) {
            for (int code = low; code <= high; ++code) {
                if (XkbKeycodeToKeysym(m_display.get(), static_cast<KeyCode>(code), group, 0) == keysym)
                    return static_cast<KeyCode>(code);
            }
        }
        return 0;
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
};

}  // namespace

void Keyboard::give_back_borrowed_keys() { BorrowedKeys::instance().give_back(); }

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
