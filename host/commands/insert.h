#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "commands/field_watch.h"
#include "core/paste_keys.h"
#include "platform/clipboard.h"
#include "platform/keyboard.h"

namespace voxlet {

// Timing of one paste. The defaults are the product's; tests may shorten nothing here, they
// exist so the benchmark and the tests can name them.
struct InsertTiming {
    // Between the clipboard taking the text and the first key event: the target application
    // gets time to notice the new clipboard owner.
    std::chrono::milliseconds paste_delay{120};
    // A busy clipboard is tried again this many times, this far apart.
    int clipboard_retries{5};
    std::chrono::milliseconds retry_gap{5};
    // Platform adaptation for X11: the chord's Shift and Control may still be held when the
    // paste is due; wait this long at most for them to come up.
    std::chrono::milliseconds modifier_wait{1000};
    // Where the focused field can be read, the paste is checked: the field is read again this
    // often until the text shows up, for this long at most.
    std::chrono::milliseconds arrival_poll{40};
    std::chrono::milliseconds arrival_wait{1500};
};

// Where a worker gets its platform services from. Each call makes its own keyboard.
struct InsertServices {
    std::shared_ptr<Clipboard> clipboard;
    std::function<std::expected<std::unique_ptr<Keyboard>, std::string>()> make_keyboard;
    // Reads the focused field before and after the paste; empty means the paste goes unchecked.
    FocusReaderFactory make_reader;
};

// What one paste came to.
enum class PasteOutcome {
    Pasted,  // the focused field was read before and after, and the text arrived
    Unchecked,  // the field could not be read: the keys went out, nothing more is known
    NotArrived,  // the field was read and the text never showed up in it; it stays on the clipboard
};

// Whether text arrived in a field that read `before` before the paste and `after` since. White
// space does not count (fields fold line breaks, trim or collapse spaces), and a field that took
// only the first line of a longer text (a single-line entry) counts as having taken it.
[[nodiscard]] bool text_arrived(std::string_view before, std::string_view after, std::string_view text);

// The outcome from the field's reads: before is empty when the field could not be read, after
// when the second read failed. A field that changed in a way text_arrived does not recognise
// (a password entry shows only bullets) still counts as pasted: only a field that stayed as it
// was tells for sure that the keys did not reach it.
[[nodiscard]] PasteOutcome judge_paste(
    const std::optional<std::string>& before, const std::optional<std::string>& after, std::string_view text);

// Held for the key events of each paste and for every change of the keyboard mapping, so no
// mapping change lands inside a paste and no two pastes interleave their keys.
[[nodiscard]] std::mutex& paste_lock();

// One insertion, run on the calling (worker) thread: clipboard (and PRIMARY where keys read
// it), a read of the focused field during the delay, keys, then the check that the text arrived.
// Answers the outcome, or the first failure's text.
[[nodiscard]] std::expected<PasteOutcome, std::string> paste_text(const InsertServices& services,
    const std::string& text, PasteKeys keys = PasteKeys::ControlV, const InsertTiming& timing = {});

// Starts paste_text on a new detached thread and returns at once; not_arrived runs on that
// thread when the check found the text missing. Fails only when the thread cannot be started,
// which the command turns into a rejection instead of ending the process.
[[nodiscard]] std::expected<void, std::string> start_paste(InsertServices services, std::string text,
    PasteKeys keys = PasteKeys::ControlV, InsertTiming timing = {}, std::function<void()> not_arrived = {});

}  // namespace voxlet
