#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/chord.h"

namespace voxlet {

// Why a chord could not be registered: Taken when another program holds it (the user can pick
// another), Failed for anything else (no display, a key the keyboard lacks).
struct HotkeyError {
    enum class Kind { Taken, Failed };
    Kind kind = Kind::Failed;
    std::string detail;
};

// The system-wide push-to-talk chord (Ctrl+Shift+Space unless the user picked another): one
// press per hold whatever the key repeat, and exactly one release when the chord's key comes
// up (checked every 50 ms). The chord's keystrokes never reach the focused application.
class Hotkey {
public:
    struct Callbacks {
        std::function<void()> on_press;  // on the main thread
        std::function<void()> on_release;  // on the release watcher's thread, after on_press returned
        // Starts the release watcher on a thread of its own and may throw when it cannot; empty
        // means a detached std::thread. When no watcher starts, on_release comes at once, on
        // the main thread.
        std::function<void(std::function<void()>)> start_watcher;
        // The desktop says its key for the chord changed (see desktop_keys()); main thread.
        std::function<void()> on_keys_changed;
    };

    // Fails when another program already holds the chord or the display cannot be used.
    [[nodiscard]] static std::expected<std::unique_ptr<Hotkey>, HotkeyError> create(
        const Chord& chord, Callbacks callbacks);

    // A hotkey that holds no chord yet (the one wanted is taken): nothing is pressed until
    // set_chord() registers one. Fails only when the display cannot be used.
    [[nodiscard]] static std::expected<std::unique_ptr<Hotkey>, HotkeyError> create_without_chord(Callbacks callbacks);

    // Registers CHORD in place of the current one. The old chord is let go only once the new
    // one is held, so on any failure the old one still works.
    [[nodiscard]] virtual std::expected<void, HotkeyError> set_chord(const Chord& chord) = 0;

    // Since when the current chord is held: from then on its keys reach no other program and
    // its presses are kept for the main loop. The launcher may have grabbed it before the
    // program's start-up began.
    [[nodiscard]] virtual std::chrono::system_clock::time_point held_since() const = 0;

    // Handles now, on the main thread, every press and release the system had sent before this
    // call. Another part of the program may hear of a press's consequences before the press
    // itself (the focus the chord's grab takes from a window reaches its page, and the page's
    // answer the host, through other channels); it calls this first, so the press comes first.
    virtual void catch_up() = 0;

    // Where the desktop owns the key (its global shortcuts, changed in its own settings): the
    // key as the desktop names it ("Ctrl+Alt+K"; several joined by ", "), or "" when it does not
    // say. Nullopt where the chord registered is the key, as everywhere Voxlet holds it itself.
    [[nodiscard]] virtual std::optional<std::string> desktop_keys() const { return std::nullopt; }

    virtual ~Hotkey() = default;
};

}  // namespace voxlet
