#include "commands/workers.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace voxlet {
namespace {

using namespace std::chrono_literals;

// The group is process-wide and its stop is for good, so this is the only case in its binary.
TEST(Workers, StopAsksRunningWorkersToEndAndWaitsForThem)
{
    std::atomic<bool> ran{false};
    std::atomic<bool> saw_stop{false};
    std::atomic<bool> release_slow{false};
    ASSERT_TRUE(start_worker([&] { ran = true; }));
    // A worker that ends only when told to stop, like a paste check polling a field.
    ASSERT_TRUE(start_worker([&] {
        while (!workers_stopping())
            std::this_thread::sleep_for(1ms);
        saw_stop = true;
    }));
    // A worker stuck longer than the wait, like a call into a hung application.
    ASSERT_TRUE(start_worker([&] {
        while (!release_slow)
            std::this_thread::sleep_for(1ms);
    }));
    EXPECT_FALSE(workers_stopping());

    EXPECT_FALSE(stop_workers(200ms));  // the stuck one is still there
    EXPECT_TRUE(workers_stopping());
    EXPECT_TRUE(ran);
    EXPECT_TRUE(saw_stop);

    release_slow = true;
    EXPECT_TRUE(stop_workers(10s));
}

}  // namespace
}  // namespace voxlet
