#pragma once

namespace voxlet {

// What the platform's launcher did before it loaded the rest of the program. On Linux it holds
// the push-to-talk chord from the first milliseconds, long before the toolkit and the web
// engine are loaded; the type is the platform layer's own and opaque above it.
struct EarlyStart;

// Hands what the launcher prepared to the platform layer (null: nothing was). Call it once,
// before the application runs; Hotkey::create takes the prepared chord over.
void adopt_early_start(EarlyStart* early);

}  // namespace voxlet
