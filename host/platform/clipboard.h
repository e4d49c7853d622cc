#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace voxlet {

// Which selections a text is placed on. PRIMARY is the user's last selection, so it is taken
// only for a paste that reads it.
enum class Selections { Clipboard, ClipboardAndPrimary };

// One form a selection's owner offered its content in ("image/png", "text/uri-list",
// "UTF8_STRING", ...), as the bytes it sent.
struct SelectionTarget {
    std::string name;  // the target asked for
    std::string type;  // the type the owner answered with (often the same)
    int format = 8;  // 8, 16 or 32 bits per item
    std::string bytes;
};

// What one selection held: every target its owner offered, in the owner's order. No targets:
// the selection had no owner (or one that answered nothing).
struct SelectionContent {
    std::vector<SelectionTarget> targets;
};

// The user's clipboard as it was before a paste took it; primary only where the paste took
// PRIMARY as well.
struct SavedClipboard {
    SelectionContent clipboard;
    std::optional<SelectionContent> primary;
};

// Targets are kept up to this many bytes in all; a larger content (a huge image) keeps the
// targets that fit, in the owner's order, and the rest are not given back.
inline constexpr std::size_t k_saved_clipboard_limit = 64u << 20;

// The system clipboard, as the text inserter needs it: keep what the user had, replace the
// whole content with text (on X11, optionally the PRIMARY selection's too), and give the user's
// content back afterwards.
// Every call is made from a worker thread and blocks only that worker; the implementation does
// its toolkit work wherever the toolkit requires (on Linux, the GTK main thread, whose loop
// keeps serving the text to other programs after the worker has gone).
class Clipboard {
public:
    using Dispatch = std::function<void(std::function<void()>)>;

    // dispatch runs a function on the UI thread; the clipboard keeps a copy.
    [[nodiscard]] static std::unique_ptr<Clipboard> create(Dispatch dispatch);

    virtual ~Clipboard() = default;

    // One attempt to take the clipboard (and with ClipboardAndPrimary the PRIMARY selection)
    // and hold text on it. A busy clipboard or a UI thread that does not answer in time comes
    // back as an error; the caller decides about retries.
    [[nodiscard]] virtual std::expected<void, std::string> set_text(const std::string& text, Selections selections) = 0;

    // Reads what the selections hold now, every target as bytes, waiting at most limit: an
    // owner that hangs or goes away mid-read leaves the targets read so far. Nothing when the
    // platform cannot read selections back.
    [[nodiscard]] virtual std::optional<SavedClipboard> save(Selections, std::chrono::milliseconds /*limit*/)
    {
        return std::nullopt;
    }

    // Puts saved back where the text of the last set_text is still on the selection; a
    // selection someone has taken since keeps what they put there.
    virtual void restore(const SavedClipboard&) { }

    // How many times another program has been handed the text of the last set_text.
    [[nodiscard]] virtual int times_served() { return 0; }
};

}  // namespace voxlet
