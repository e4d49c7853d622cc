/*
 * Counts detached threads under one mutex, so a caller can wait for the count to reach zero
 * instead of joining each thread. start_worker raises the count, the thread lowers it once its
 * work returns, and stop_workers sets a flag that the work itself has to poll.
 */
#include "commands/workers.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace voxlet {

namespace {

struct Workers {
    std::mutex lock;
    std::condition_variable ended;
    int running = 0;
    std::atomic<bool> stopping{false};
};

// Never destroyed: a worker that outlives the wait still finds it at exit.
Workers& workers()
{
    static auto* all = new Workers;
    return *all;
}

}  // namespace

bool start_worker(std::function<void()> work)
{
    Workers& all = workers();
    {
        // Counted before the thread exists, so a wait that begins as soon as start_worker returns
        // cannot miss it.
        std::lock_guard hold(all.lock);
        ++all.running;
    }
    try {
        std::thread([&all, work = std::move(work)] {
            work();
            std::lock_guard hold(all.lock);
            --all.running;
            all.ended.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        // No thread will lower the count, so it is taken back here.
        std::lock_guard hold(all.lock);
        --all.running;
        all.ended.notify_all();
        return false;
    }
    return true;
}

bool workers_stopping() { return workers().stopping.load(); }

bool wait_for_workers(std::chrono::milliseconds limit)
{
    Workers& all = workers();
    std::unique_lock hold(all.lock);
    return all.ended.wait_for(hold, limit, [&all] { return all.running == 0; });
}

bool stop_workers(std::chrono::milliseconds limit)
{
    workers().stopping.store(true);
    return wait_for_workers(limit);
}

}  // namespace voxlet
