#include "commands/insert.h"

#include <algorithm>
#include <initializer_list>
#include <mutex>
#include <ranges>
#include <system_error>
#include <thread>

#include "commands/workers.h"
#include "core/caret_fit.h"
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

namespace {

// The caret's spacing is decided from this many characters before it: enough to see past
// white space and closing marks to the last sentence mark.
constexpr std::size_t k_caret_context = 80;

// The characters before the caret, or nothing when the field has no readable caret.
std::optional<std::string> text_before_caret(FocusReader& reader)
{
    auto caret = reader.caret_offset();
    if (!caret)
        return std::nullopt;
    const std::size_t from = *caret > k_caret_context ? *caret - k_caret_context : 0;
    auto text = reader.text_range(from, *caret);
    if (!text)
        return std::nullopt;
    return std::move(*text);
}

std::expected<void, std::string> place(
    Clipboard& clipboard, const std::string& text, Selections selections, const InsertTiming& timing)
{
    auto placed = clipboard.set_text(text, selections);
    for (int retry = 0; !placed && retry < timing.clipboard_retries; ++retry) {
        std::this_thread::sleep_for(timing.retry_gap);
        placed = clipboard.set_text(text, selections);
    }
    return placed;
}

// Selects the characters before the caret that the paste is to replace: over the accessibility
// interface where the field allows it, else with Shift+Left once per UTF-16 unit (what the
// toolkits' cursor keys step over).
std::size_t code_points(std::string_view text)
{
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++count)
        i += std::max<std::size_t>(decode_utf8(text, i).length, 1);
    return count;
}

// True when the field's text right before the caret is exactly text.
bool ends_at_caret(FocusReader& reader, std::string_view text)
{
    auto caret = reader.caret_offset();
    const std::size_t characters = code_points(text);
    if (!caret || *caret < characters)
        return false;
    auto read = reader.text_range(*caret - characters, *caret);
    return read && *read == text;
}

KeyResult select_before_caret(FocusReader& reader, Keyboard& keyboard, std::string_view replaced)
{
    const std::size_t characters = code_points(replaced);
    if (auto caret = reader.caret_offset(); caret && *caret >= characters)
        if (reader.select_range(*caret - characters, *caret))
            return {};
    if (auto down = keyboard.key_down(Key::Shift); !down)
        return down;
    for (std::size_t i = 0, units = utf16_units(replaced); i < units; ++i) {
        if (auto left = keyboard.key_down(Key::Left); !left)
            return left;
        if (auto left = keyboard.key_up(Key::Left); !left)
            return left;
    }
    return keyboard.key_up(Key::Shift);
}

}  // namespace

std::expected<PasteResult, std::string> paste(
    const InsertServices& services, const PasteRequest& request, const InsertTiming& timing)
{
    using Clock = std::chrono::steady_clock;
    const Selections selections =
        pastes_primary(request.keys) ? Selections::ClipboardAndPrimary : Selections::Clipboard;
    Clipboard& clipboard = *services.clipboard;

    if (request.copy_only) {
        if (auto placed = place(clipboard, request.text, selections, timing); !placed)
            return std::unexpected(placed.error());
        return PasteResult{PasteOutcome::NotArrived, request.text};
    }

    // What the user had on the clipboard, kept before it is taken.
    std::optional<SavedClipboard> saved;
    if (request.after == ClipboardAfter::GiveBack)
        saved = clipboard.save(selections, timing.save_wait);

    if (auto placed = place(clipboard, request.text, selections, timing); !placed)
        return std::unexpected(placed.error());

    // The field is read inside the paste delay, so a readable field costs the paste no time
    // unless the read itself takes longer than the delay. The text then goes on the clipboard
    // once more, fitted to the caret.
    const Clock::time_point placed_at = Clock::now();
    std::unique_ptr<FocusReader> reader;
    std::optional<std::string> before;
    std::optional<std::string> before_caret;
    if (services.make_reader) {
        if (auto made = services.make_reader()) {
            reader = std::move(*made);
            before = read_whole_field(*reader);
            if (before && request.replace.empty())
                before_caret = text_before_caret(*reader);
        }
    }
    PasteResult result;
    result.pasted = request.text;
    if (!request.replace.empty() && !(reader && before && ends_at_caret(*reader, request.replace))) {
        // Not where it was left (the caret moved, another field, nothing readable): the text
        // waits on the clipboard and no key goes out.
        result.outcome = PasteOutcome::NotArrived;
        return result;
    }
    if (request.replace.empty()) {
        if (before_caret)
            result.pasted = fit_to_caret(request.text, *before_caret, request.keep_case);
        else if (request.follows_last)
            result.pasted = with_leading_space(request.text);
    } else {
        result.pasted = request.replace_prefix + request.text;
    }
    if (result.pasted != request.text && !place(clipboard, result.pasted, selections, timing))
        result.pasted = request.text;  // the first text is still there: paste that
    std::this_thread::sleep_until(placed_at + timing.paste_delay);

    auto keyboard = services.make_keyboard();
    if (!keyboard) {
        // The text is on the clipboard and the read field has not changed: the user can paste.
        if (before) {
            result.outcome = PasteOutcome::NotArrived;
            return result;
        }
        return std::unexpected(keyboard.error());
    }
    // If the user still holds a modifier after the limit, paste anyway: the text is on the
    // clipboard either way, and most targets take Ctrl+Shift+V as a paste too.
    (*keyboard)->wait_for_modifiers_released(timing.modifier_wait);

    // The chord's events go out as one unit, with no pause between them. X11 keeps one state
    // per key for the whole display, so two workers interleaving here would let one worker's
    // Control-up land between the other's Control-down and "v", typing a bare "v" into the
    // target.
    const int served_before = clipboard.times_served();
    {
        std::lock_guard unit(paste_lock());
        if (!request.replace.empty()) {
            if (auto selected = select_before_caret(*reader, **keyboard, request.replace); !selected)
                return std::unexpected(selected.error());
        }
        // An edit that leaves nothing ("clear everything") deletes the selection instead.
        KeyResult sent = !request.replace.empty() && request.text.empty() ? send_chord(**keyboard, {},
                             [](Keyboard& k) -> KeyResult {
                                 if (auto down = k.key_down(Key::BackSpace); !down)
                                     return down;
                                 return k.key_up(Key::BackSpace);
                             })
                                                                          : send_paste_keys(**keyboard, request.keys);
        if (!sent && !before)
            return std::unexpected(sent.error());
    }

    if (!before) {
        // Unchecked: the user's clipboard comes back once the target has fetched the text. A
        // target that never asks for it within the limit took no paste (a dialog's button, a
        // window without a text field): the text stays on the clipboard for the user instead.
        result.outcome = PasteOutcome::Unchecked;
        if (saved) {
            const Clock::time_point give_up = Clock::now() + timing.unchecked_give_back;
            while (clipboard.times_served() <= served_before && Clock::now() < give_up && !workers_stopping())
                std::this_thread::sleep_for(timing.served_poll);
            if (clipboard.times_served() > served_before) {
                clipboard.restore(*saved);
            } else if (!workers_stopping()) {
                result.outcome = PasteOutcome::NotArrived;
                if (result.pasted != request.text && place(clipboard, request.text, selections, timing))
                    result.pasted = request.text;
            }
        }
        return result;
    }

    // The same element is read again, not whatever has the focus now: a window that lost the
    // focus before the keys went out must not pass for the field that received them.
    const Clock::time_point deadline = Clock::now() + timing.arrival_wait;
    // The judgement uses the last read that worked: a field that changed and then went away
    // (its window closed once the text was in) did take the paste.
    std::optional<std::string> after;
    result.outcome = PasteOutcome::NotArrived;
    bool judged = false;
    do {
        std::this_thread::sleep_for(timing.arrival_poll);
        // A host on its way out does not wait for the answer.
        if (workers_stopping()) {
            result.outcome = PasteOutcome::Unchecked;
            return result;
        }
        if (auto read = read_whole_field(*reader)) {
            if (text_arrived(*before, *read, result.pasted)) {
                result.outcome = PasteOutcome::Pasted;
                judged = true;
                break;
            }
            after = std::move(read);
        }
    } while (Clock::now() < deadline);
    if (!judged)
        result.outcome = judge_paste(before, after, result.pasted);
    // Left for the user to paste by hand, anywhere: the text as dictated, not as fitted to a
    // caret it never reached.
    if (result.outcome == PasteOutcome::NotArrived && result.pasted != request.text
        && place(clipboard, request.text, selections, timing))
        result.pasted = request.text;
    // A paste seen to arrive gives the user's clipboard back; one that did not leaves the text
    // there for the user to paste by hand.
    if (saved && result.outcome == PasteOutcome::Pasted)
        clipboard.restore(*saved);
    return result;
}

std::expected<PasteOutcome, std::string> paste_text(
    const InsertServices& services, const std::string& text, PasteKeys keys, const InsertTiming& timing)
{
    PasteRequest request;
    request.text = text;
    request.keys = keys;
    request.after = ClipboardAfter::KeepText;
    auto result = paste(services, request, timing);
    if (!result)
        return std::unexpected(result.error());
    return result->outcome;
}

std::expected<void, std::string> start_paste(
    InsertServices services, PasteRequest request, InsertTiming timing, std::function<void(const PasteResult&)> done)
{
    const bool started =
        start_worker([services = std::move(services), request = std::move(request), timing, done = std::move(done)] {
            // Failures are dropped on purpose: the host keeps no log, and the text is on the
            // clipboard wherever a key went astray.
            auto result = paste(services, request, timing);
            if (result && done && !workers_stopping())
                done(*result);
        });
    if (!started)
        return std::unexpected(std::string("insert_text: cannot start the insertion worker"));
    return {};
}

}  // namespace voxlet
