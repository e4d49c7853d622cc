#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/events.h"

namespace voxlet {

// Runs a function on the UI thread. Safe to call from any thread; functions posted from
// one thread run in the order they were posted. This is the only way onto the UI thread.
using Dispatch = std::function<void(std::function<void()>)>;

// State shared by the whole host for the life of the process. Created once by start-up, before
// the commands are registered; worker threads may read the atomics at any time.
struct HostContext {
    HostContext(EventSink& events, Dispatch dispatch) : events(events), dispatch(std::move(dispatch)) { }
    HostContext(const HostContext&) = delete;
    HostContext& operator=(const HostContext&) = delete;

    EventSink& events;
    Dispatch dispatch;

    // Written by set_watch, read at each chord press.
    std::atomic<bool> watch{false};

    // Bumped by every overlay show; a pending hide acts only if it still sees its value.
    std::atomic<std::uint64_t> overlay_generation{0};

    // Called on the main thread at each chord press, right after ptt-press was emitted.
    // Register hooks during start-up only (before the event loop runs); the list is not locked.
    std::vector<std::function<void()>> on_press;
};

}  // namespace voxlet
