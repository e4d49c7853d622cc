#include "commands/insert.h"

#include <initializer_list>
#include <mutex>
#include <ranges>
#include <system_error>
#include <thread>

#include "commands/workers.h"
#include "core/utf8.h"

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

// The text without its white space. Bytes that are not valid UTF-8 are kept as they are.
std::string without_white_space(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Character character = decode_utf8(text, i);
        const std::size_t length = character.length == 0 ? 1 : character.length;
        if (character.length == 0 || !is_white_space(character.code))
            out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

std::size_t occurrences(std::string_view haystack, std::string_view needle)
{
    std::size_t count = 0;
    for (std::size_t at = haystack.find(needle); at != std::string_view::npos;
         at = haystack.find(needle, at + needle.size()))
        ++count;
    return count;
}

// True when the squeezed text occurs more often after than before: a field that already held
// the same words does not count as having received them again.
bool grew_by(std::string_view before, std::string_view after, std::string_view squeezed)
{
    return occurrences(without_white_space(after), squeezed) > occurrences(without_white_space(before), squeezed);
}

std::size_t utf16_units(std::string_view text)
{
    std::size_t units = 0;
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Character character = decode_utf8(text, i);
        units += character.length != 0 && character.code >= 0x10000 ? 2 : 1;
        i += character.length == 0 ? 1 : character.length;
    }
    return units;
}

// The field's whole text, or nothing when it cannot be read. A text cut at the read limit is
// nothing too: the paste may have landed beyond what the read returns.
std::optional<std::string> read_whole_field(FocusReader& reader)
{
    std::optional<std::string> text;
    if (auto document = reader.document_text(k_field_read_limit))
        text = std::move(*document);
    else if (auto value = reader.value_text())
        text = std::move(*value);
    if (text && utf16_units(*text) + 1 >= k_field_read_limit)
        return std::nullopt;
    return text;
}

}  // namespace

bool text_arrived(std::string_view before, std::string_view after, std::string_view text)
{
    const std::string squeezed = without_white_space(text);
    // Nothing visible to look for: white space alone cannot be told apart from a field's own.
    if (squeezed.empty())
        return true;
    if (grew_by(before, after, squeezed))
        return true;
    const std::size_t line_end = text.find('\n');
    if (line_end == std::string_view::npos)
        return false;
    const std::string first_line = without_white_space(text.substr(0, line_end));
    return !first_line.empty() && grew_by(before, after, first_line);
}

PasteOutcome judge_paste(
    const std::optional<std::string>& before, const std::optional<std::string>& after, std::string_view text)
{
    if (!before)
        return PasteOutcome::Unchecked;
    if (after && (text_arrived(*before, *after, text) || *after != *before))
        return PasteOutcome::Pasted;
    return PasteOutcome::NotArrived;
}

std::mutex& paste_lock()
{
    static std::mutex lock;
    return lock;
}

std::expected<PasteOutcome, std::string> paste_text(
    const InsertServices& services, const std::string& text, PasteKeys keys, const InsertTiming& timing)
{
    using Clock = std::chrono::steady_clock;
    const Selections selections = pastes_primary(keys) ? Selections::ClipboardAndPrimary : Selections::Clipboard;
    auto placed = services.clipboard->set_text(text, selections);
    for (int retry = 0; !placed && retry < timing.clipboard_retries; ++retry) {
        std::this_thread::sleep_for(timing.retry_gap);
        placed = services.clipboard->set_text(text, selections);
    }
    if (!placed)
        return std::unexpected(placed.error());

    // The field is read inside the paste delay, so a readable field costs the paste no time
    // unless the read itself takes longer than the delay.
    const Clock::time_point placed_at = Clock::now();
    std::unique_ptr<FocusReader> reader;
    std::optional<std::string> before;
    if (services.make_reader) {
        if (auto made = services.make_reader()) {
            reader = std::move(*made);
            before = read_whole_field(*reader);
        }
    }
    std::this_thread::sleep_until(placed_at + timing.paste_delay);

    auto keyboard = services.make_keyboard();
    if (!keyboard) {
        // The text is on the clipboard and the read field has not changed: the user can paste.
        if (before)
            return PasteOutcome::NotArrived;
        return std::unexpected(keyboard.error());
    }
    // If the user still holds a modifier after the limit, paste anyway: the text is on the
    // clipboard either way, and most targets take Ctrl+Shift+V as a paste too.
    (*keyboard)->wait_for_modifiers_released(timing.modifier_wait);

    // The chord's events go out as one unit, with no pause between them. X11 keeps one state
    // per key for the whole display, so two workers interleaving here would let one worker's
    // Control-up land between the other's Control-down and "v", typing a bare "v" into the
    // target.
    {
        std::lock_guard unit(paste_lock());
        if (auto sent = send_paste_keys(**keyboard, keys); !sent && !before)
            return std::unexpected(sent.error());
    }
    if (!before)
        return PasteOutcome::Unchecked;

    // The same element is read again, not whatever has the focus now: a window that lost the
    // focus before the keys went out must not pass for the field that received them.
    const Clock::time_point deadline = Clock::now() + timing.arrival_wait;
    // The judgement uses the last read that worked: a field that changed and then went away
    // (its window closed once the text was in) did take the paste.
    std::optional<std::string> after;
    do {
        std::this_thread::sleep_for(timing.arrival_poll);
        // A host on its way out does not wait for the answer.
        if (workers_stopping())
            return PasteOutcome::Unchecked;
        if (auto read = read_whole_field(*reader)) {
            if (text_arrived(*before, *read, text))
                return PasteOutcome::Pasted;
            after = std::move(read);
        }
    } while (Clock::now() < deadline);
    return judge_paste(before, after, text);
}

std::expected<void, std::string> start_paste(
    InsertServices services, std::string text, PasteKeys keys, InsertTiming timing, std::function<void()> not_arrived)
{
    const bool started = start_worker(
        [services = std::move(services), text = std::move(text), keys, timing, not_arrived = std::move(not_arrived)] {
            // Failures are dropped on purpose: the host keeps no log, and the text is on the
            // clipboard wherever a key went astray. Only a paste seen not to arrive is told.
            auto outcome = paste_text(services, text, keys, timing);
            if (outcome && *outcome == PasteOutcome::NotArrived && not_arrived && !workers_stopping())
                not_arrived();
        });
    if (!started)
        return std::unexpected(std::string("insert_text: cannot start the insertion worker"));
    return {};
}

}  // namespace voxlet
