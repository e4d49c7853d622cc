#pragma once

#include <chrono>
#include <functional>

namespace voxlet {

// The host's background workers (a paste and its check, a read of the focused field). Each
// may wait on another application for a second or more; the host asks them to stop and waits
// for them before it goes, so none runs on while the process tears down what it uses.

// Runs work on a new thread. False when no thread could be started (the work is dropped).
[[nodiscard]] bool start_worker(std::function<void()> work);

// True once stop_workers was called: a worker ends what it is doing at the next chance.
[[nodiscard]] bool workers_stopping();

// Waits, at most `limit`, until no worker runs; true when none is left. Nothing is asked to stop.
bool wait_for_workers(std::chrono::milliseconds limit);

// Asks the running workers to stop and waits for them, at most `limit`; true when none is left.
// Workers started afterwards still run (nothing stops them but their own end).
bool stop_workers(std::chrono::milliseconds limit);

}  // namespace voxlet
