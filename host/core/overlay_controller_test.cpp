#include "core/overlay_controller.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace voxlet {
namespace {

// A fake clock: pending hides fire when the test advances time.
struct Fixture {
    std::atomic<std::uint64_t> generation{0};
    std::vector<std::string> log;
    struct Timer {
        long due;
        std::function<void()> run;
    };
    std::vector<Timer> timers;
    long now = 0;
    OverlayController controller{generation,
        {[this] { log.push_back("show@" + std::to_string(now)); },
            [this] { log.push_back("hide@" + std::to_string(now)); },
            [this](std::chrono::milliseconds delay, std::function<void()> run) {
                timers.push_back({now + delay.count(), std::move(run)});
            }}};

    void advance_to(long t)
    {
        for (; now <= t; ++now)
            for (auto& timer : timers)
                if (timer.run && timer.due == now)
                    std::exchange(timer.run, nullptr)();
        now = t;
    }
};

TEST(OverlayController, TwoRoundsLessThanTheDelayApartNeverHideInBetween)
{
    Fixture f;
    f.controller.show();  // press, t=0
    f.advance_to(1000);
    f.controller.flow_idle();  // round 1 ends at 1000
    f.advance_to(1400);
    f.controller.show();  // round 2 starts 400 ms later
    f.advance_to(3000);
    f.controller.flow_idle();  // round 2 ends
    f.advance_to(4000);
    EXPECT_EQ(f.log, (std::vector<std::string>{"show@0", "show@1400", "hide@3600"}));
    EXPECT_EQ(f.generation.load(), 2u);
}

TEST(OverlayController, FlowIdleWithoutPressStillHides)
{
    Fixture f;
    f.controller.flow_idle();
    f.advance_to(599);
    EXPECT_TRUE(f.log.empty());
    f.advance_to(600);
    EXPECT_EQ(f.log, (std::vector<std::string>{"hide@600"}));
}

TEST(OverlayController, OnlyTheLatestPendingHideActs)
{
    Fixture f;
    f.controller.flow_idle();  // g=0
    f.advance_to(100);
    f.controller.show();  // g=1 cancels the first
    f.controller.flow_idle();  // g=1
    f.advance_to(1000);
    EXPECT_EQ(f.log, (std::vector<std::string>{"show@100", "hide@700"}));
}

TEST(OverlayController, AMessageStaysTwoSecondsUnlessAPressTakesOver)
{
    // The round hid the pill at 600 ms; the message brings it back for its own two seconds.
    Fixture f;
    f.controller.flow_idle();
    f.advance_to(1200);
    f.controller.show_message();
    f.advance_to(3199);
    EXPECT_EQ(f.log, (std::vector<std::string>{"hide@600", "show@1200"}));
    f.advance_to(4000);
    EXPECT_EQ(f.log, (std::vector<std::string>{"hide@600", "show@1200", "hide@3200"}));

    // A press during the message keeps the pill up for the new round.
    f.controller.show_message();
    f.advance_to(5000);
    f.controller.show();
    f.advance_to(9000);
    EXPECT_EQ(f.log.back(), "show@5000");
}

}  // namespace
}  // namespace voxlet
