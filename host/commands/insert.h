#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
    // Reading the user's clipboard before it is taken waits this long at most: an owner that
    // hangs or goes away mid-read must not hold up the paste.
    std::chrono::milliseconds save_wait{250};
    // Where the paste cannot be checked, the user's clipboard comes back once the target has
    // fetched the text, or after this long when it never asks.
    std::chrono::milliseconds unchecked_give_back{1500};
    std::chrono::milliseconds served_poll{10};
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

// What happens to the clipboard after a paste that arrived (or may have).
enum class ClipboardAfter {
    GiveBack,  // the user's own content comes back, so their next Ctrl+V is theirs
    KeepText,  // the dictated text stays (the user's setting)
};

// One paste: the text and how it meets the field.
struct PasteRequest {
    std::string text;
    PasteKeys keys = PasteKeys::ControlV;
    // My Words: a first word among them keeps its capital where a sentence goes on.
    std::vector<std::string> keep_case{};
    // For a field that cannot be read: the last paste went into the same window a moment ago,
    // so this text goes on after it and gets a leading space.
    bool follows_last = false;
    ClipboardAfter after = ClipboardAfter::GiveBack;
    // Text to replace: when the field's text just before the caret is exactly this, it is
    // selected first and the paste goes over it (a spoken edit reworking the text pasted last).
    // When the field cannot be read or holds something else there, no key is sent and the text
    // waits on the clipboard (NotArrived). Empty pastes at the caret.
    std::string replace{};
    // Put before text when it replaces (the space the replaced text began with); not on the
    // clipboard when the text only waits there.
    std::string replace_prefix{};
    // Only put the text on the clipboard, send no key (NotArrived): there is nowhere to paste it.
    bool copy_only = false;
};

struct PasteResult {
    PasteOutcome outcome = PasteOutcome::Unchecked;
    std::string pasted;  // the text as it went on the clipboard (with the caret's spacing)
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

// One insertion, run on the calling (worker) thread: the user's clipboard kept, the text on the
// clipboard (and PRIMARY where keys read it), a read of the focused field during the delay (the
// text then fitted to the caret), keys, the check that the text arrived, and the user's
// clipboard given back. Answers the outcome, or the first failure's text.
[[nodiscard]] std::expected<PasteResult, std::string> paste(
    const InsertServices& services, const PasteRequest& request, const InsertTiming& timing = {});

// paste() of text as it is, keeping the dictated text on the clipboard.
[[nodiscard]] std::expected<PasteOutcome, std::string> paste_text(const InsertServices& services,
    const std::string& text, PasteKeys keys = PasteKeys::ControlV, const InsertTiming& timing = {});

// Starts paste() on a new detached thread and returns at once; done runs on that thread with
// the outcome (not after a failure, which leaves the text on the clipboard). Fails only when the
// thread cannot be started, which the command turns into a rejection instead of ending the
// process.
[[nodiscard]] std::expected<void, std::string> start_paste(InsertServices services, PasteRequest request,
    InsertTiming timing = {}, std::function<void(const PasteResult&)> done = {});

}  // namespace voxlet
