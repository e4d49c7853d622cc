#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace voxlet {

// The system-wide push-to-talk chord Ctrl+Shift+Space: one press per hold whatever the key
// repeat, and exactly one release when Space comes up (checked every 50 ms). The chord's
// keystrokes never reach the focused application.
class Hotkey {
public:
    struct Callbacks {
        std::function<void()> on_press;  // on the main thread
        std::function<void()> on_release;  // on the release watcher's thread, after on_press returned
        // Starts the release watcher on a thread of its own and may throw when it cannot; empty
        // means a detached std::thread. When no watcher starts, on_release comes at once, on
        // the main thread.
        std::function<void(std::function<void()>)> start_watcher;
    };

    // Fails when another program already holds the chord or the display cannot be used.
    [[nodiscard]] static std::expected<std::unique_ptr<Hotkey>, std::string> create(Callbacks callbacks);

    virtual ~Hotkey() = default;
};

}  // namespace voxlet
