#include "commands/insert.h"

#include <initializer_list>
#include <mutex>
#include <ranges>
#include <system_error>
#include <thread>

namespace voxlet {

namespace {

using KeyResult = std::expected<void, std::string>;

// Holds modifiers down in order, sends the final key, and lets the modifiers up in reverse. A
// failure stops the rest; the keyboard's destructor releases whatever is still down.
KeyResult send_chord(Keyboard& keyboard, std::initializer_list<Key> modifiers, KeyResult (*final_key)(Keyboard&))
{
    for (Key modifier : modifiers)
        if (auto down = keyboard.key_down(modifier); !down)
            return down;
    if (auto sent = final_key(keyboard); !sent)
        return sent;
    for (Key modifier : std::views::reverse(modifiers))
        if (auto up = keyboard.key_up(modifier); !up)
            return up;
    return {};
}

KeyResult send_v(Keyboard& keyboard) { return keyboard.click_shortcut(U'v'); }

KeyResult send_insert(Keyboard& keyboard)
{
    if (auto down = keyboard.key_down(Key::Insert); !down)
        return down;
    return keyboard.key_up(Key::Insert);
}

KeyResult send_paste_keys(Keyboard& keyboard, PasteKeys keys)
{
    switch (keys) {
    case PasteKeys::ControlV:
        return send_chord(keyboard, {Key::Control}, send_v);
    case PasteKeys::ControlShiftV:
        return send_chord(keyboard, {Key::Control, Key::Shift}, send_v);
    case PasteKeys::ShiftInsert:
        return send_chord(keyboard, {Key::Shift}, send_insert);
    }
    return std::unexpected("insert_text: unknown paste keys");
}

}  // namespace

std::mutex& paste_lock()
{
    static std::mutex lock;
    return lock;
}

std::expected<void, std::string> paste_text(
    const InsertServices& services, const std::string& text, PasteKeys keys, const InsertTiming& timing)
{
    const Selections selections = pastes_primary(keys) ? Selections::ClipboardAndPrimary : Selections::Clipboard;
    auto placed = services.clipboard->set_text(text, selections);
    for (int retry = 0; !placed && retry < timing.clipboard_retries; ++retry) {
        std::this_thread::sleep_for(timing.retry_gap);
        placed = services.clipboard->set_text(text, selections);
    }
    if (!placed)
        return std::unexpected(placed.error());

    std::this_thread::sleep_for(timing.paste_delay);

    auto keyboard = services.make_keyboard();
    if (!keyboard)
        return std::unexpected(keyboard.error());
    // If the user still holds a modifier after the limit, paste anyway: the text is on the
    // clipboard either way, and most targets take Ctrl+Shift+V as a paste too.
    (*keyboard)->wait_for_modifiers_released(timing.modifier_wait);

    // The chord's events go out as one unit, with no pause between them. X11 keeps one state
    // per key for the whole display, so two workers interleaving here would let one worker's
    // Control-up land between the other's Control-down and "v", typing a bare "v" into the
    // target.
    std::lock_guard unit(paste_lock());
    return send_paste_keys(**keyboard, keys);
}

std::expected<void, std::string> start_paste(
    InsertServices services, std::string text, PasteKeys keys, InsertTiming timing)
{
    try {
        std::thread worker([services = std::move(services), text = std::move(text), keys, timing] {
            // The outcome is dropped on purpose: the console ignores it, and the host keeps no log.
            (void)paste_text(services, text, keys, timing);
        });
        worker.detach();
    } catch (const std::system_error& error) {
        return std::unexpected(std::string("insert_text: cannot start the insertion worker: ") + error.what());
    }
    return {};
}

}  // namespace voxlet
