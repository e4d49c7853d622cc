#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace voxlet {

// Which selections a text is placed on. PRIMARY is the user's last selection, so it is taken
// only for a paste that reads it.
enum class Selections { Clipboard, ClipboardAndPrimary };

// The system clipboard, as the text inserter needs it: replace the whole content with text
// (on X11, optionally the PRIMARY selection's too).
// set_text() is called from a worker thread and blocks only that worker; the implementation
// does its toolkit work wherever the toolkit requires (on Linux, the GTK main thread, whose
// loop keeps serving the text to other programs after the worker has gone).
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
};

}  // namespace voxlet
