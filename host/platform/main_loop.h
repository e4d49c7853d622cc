#pragma once

#include <chrono>
#include <functional>

namespace voxlet {

// The one way onto the UI thread. Safe to call from any thread; functions posted from one
// thread run in the order they were posted.
void post_to_main(std::function<void()> function);

// Runs function on the UI thread once delay has passed, from the event loop's own timer, so
// waiting costs no thread. A function still pending when the loop stops never runs.
void run_after(std::chrono::milliseconds delay, std::function<void()> function);

}  // namespace voxlet
