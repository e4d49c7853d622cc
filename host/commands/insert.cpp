#include "commands/insert.h"

#include <mutex>
#include <system_error>
#include <thread>

namespace voxlet {

std::mutex& paste_lock()
{
    static std::mutex lock;
    return lock;
}

std::expected<void, std::string> paste_text(
    const InsertServices& services, const std::string& text, const InsertTiming& timing)
{
    auto placed = services.clipboard->set_text(text);
    for (int retry = 0; !placed && retry < timing.clipboard_retries; ++retry) {
        std::this_thread::sleep_for(timing.retry_gap);
        placed = services.clipboard->set_text(text);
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

    // The three events go out as one unit, with no pause between them. X11 keeps one state per
    // key for the whole display, so two workers interleaving here would let one worker's
    // Control-up land between the other's Control-down and "v", typing a bare "v" into the
    // target. A failure stops the rest; the keyboard's destructor releases Control if it went
    // down.
    std::lock_guard unit(paste_lock());
    if (auto down = (*keyboard)->key_down(Key::Control); !down)
        return down;
    if (auto v = (*keyboard)->click_shortcut(U'v'); !v)
        return v;
    return (*keyboard)->key_up(Key::Control);
}

std::expected<void, std::string> start_paste(InsertServices services, std::string text, InsertTiming timing)
{
    try {
        std::thread worker([services = std::move(services), text = std::move(text), timing] {
            // The outcome is dropped on purpose: the console ignores it, and the host keeps no log.
            (void)paste_text(services, text, timing);
        });
        worker.detach();
    } catch (const std::system_error& error) {
        return std::unexpected(std::string("insert_text: cannot start the insertion worker: ") + error.what());
    }
    return {};
}

}  // namespace voxlet
