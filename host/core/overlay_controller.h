#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

namespace voxlet {

// Shows the overlay at each press or overlay-show and hides it 600 ms after flow-idle, unless a
// show came in between. All methods run on the main thread; the delay itself is supplied by the
// caller (a main-loop timer in the product, a fake clock in tests) and must call its function back
// on the main thread, where the generation is compared, so a show cannot slip between the check
// and the hide.
class OverlayController {
public:
    static constexpr std::chrono::milliseconds k_hide_delay{600};

    struct Hooks {
        std::function<void()> show;  // raise above others and map, without taking the focus
        std::function<void()> hide;
        std::function<void(std::chrono::milliseconds, std::function<void()>)> after;
    };

    OverlayController(std::atomic<std::uint64_t>& generation, Hooks hooks);

    void show();
    void flow_idle();
    // Shows the overlay for a message of its own (the paste fallback) and hides it after
    // k_message_time, unless a show came in between.
    void show_message();

    static constexpr std::chrono::milliseconds k_message_time{2000};

private:
    void hide_after(std::chrono::milliseconds delay);

    std::atomic<std::uint64_t>& m_generation;
    Hooks m_hooks;
};

}  // namespace voxlet
