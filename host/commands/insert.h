#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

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
};

// Where a worker gets its platform services from. Each call makes its own keyboard.
struct InsertServices {
    std::shared_ptr<Clipboard> clipboard;
    std::function<std::expected<std::unique_ptr<Keyboard>, std::string>()> make_keyboard;
};

// Held for the key events of each paste and for every change of the keyboard mapping, so no
// mapping change lands inside a paste and no two pastes interleave their keys.
[[nodiscard]] std::mutex& paste_lock();

// One insertion, run on the calling (worker) thread: clipboard (and PRIMARY where keys read
// it), delay, then keys. Answers the first failure's text; the callers drop it, since the
// console never hears about pastes.
[[nodiscard]] std::expected<void, std::string> paste_text(const InsertServices& services, const std::string& text,
    PasteKeys keys = PasteKeys::ControlV, const InsertTiming& timing = {});

// Starts paste_text on a new detached thread and returns at once. Fails only when the thread
// cannot be started, which the command turns into a rejection instead of ending the process.
[[nodiscard]] std::expected<void, std::string> start_paste(
    InsertServices services, std::string text, PasteKeys keys = PasteKeys::ControlV, InsertTiming timing = {});

}  // namespace voxlet
