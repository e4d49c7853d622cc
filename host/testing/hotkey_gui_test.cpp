// The push-to-talk chord against a real X server (tests/host/cases/hotkey-gui.sh): the test
// process owns the grab and a GTK main loop, and presses keys through XTest as a user would.

#include <atomic>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "platform/hotkey.h"

// Xlib's macros clash with GoogleTest's names, so it comes last.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace voxlet {
namespace {

using namespace std::chrono_literals;

// Runs the main loop (where the chord's key events arrive) until done() holds or the time is up.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        while (g_main_context_pending(nullptr))
            g_main_context_iteration(nullptr, FALSE);
        g_usleep(2000);
    }
    return true;
}

void pump_for(std::chrono::milliseconds span)
{
    pump_until([] { return false; }, span);
}

// Keys pressed through XTest on a connection of the test's own.
class Keys {
public:
    Keys() : m_display(XOpenDisplay(nullptr)) { }
    ~Keys()
    {
        for (KeySym key : {XK_space, XK_Shift_L, XK_Control_L})
            send(key, false);
        XCloseDisplay(m_display);
    }
    void chord_down()
    {
        for (KeySym key : {XK_Control_L, XK_Shift_L, XK_space})
            send(key, true);
    }
    void chord_up()
    {
        for (KeySym key : {XK_space, XK_Shift_L, XK_Control_L})
            send(key, false);
    }
    // Lets KEYS go in this order.
    void release(std::initializer_list<KeySym> keys)
    {
        for (KeySym key : keys)
            send(key, false);
    }
    // Presses KEYS in order and lets them go in reverse.
    void tap(std::initializer_list<KeySym> keys)
    {
        for (KeySym key : keys)
            send(key, true);
        for (auto it = std::rbegin(keys); it != std::rend(keys); ++it)
            send(*it, false);
    }
    void lock_group(unsigned group)
    {
        XkbLockGroup(m_display, XkbUseCoreKbd, group);
        XSync(m_display, False);
    }

private:
    void send(KeySym key, bool down)
    {
        XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, key), down ? True : False, CurrentTime);
        XSync(m_display, False);
    }
    Display* m_display;
};

struct Counts {
    std::atomic<int> presses{0}, releases{0};
};

std::unique_ptr<Hotkey> make_hotkey(Counts& counts, std::function<void(std::function<void()>)> starter = nullptr,
    std::function<void()> on_press = nullptr)
{
    auto hotkey = Hotkey::create(default_chord(),
        {[&counts, on_press] {
             counts.presses++;
             if (on_press)
                 on_press();
         },
            [&counts] { counts.releases++; }, std::move(starter), nullptr});
    EXPECT_TRUE(hotkey) << (hotkey ? "" : hotkey.error().detail);
    return hotkey ? std::move(*hotkey) : nullptr;
}

TEST(Hotkey, HeldChordGivesOnePressAndOneReleaseWhenSpaceComesUp)
{
    // The second keyboard group (a Cyrillic layout's) shows in the key events' state and must
    // not hide the chord.
    for (unsigned group : {0u, 1u}) {
        Counts counts;
        auto hotkey = make_hotkey(counts);
        ASSERT_TRUE(hotkey);
        Keys keys;
        keys.lock_group(group);
        keys.chord_down();
        ASSERT_TRUE(pump_until([&] { return counts.presses == 1; }, 10s)) << "group " << group;
        pump_for(300ms);  // the server repeats the held Space meanwhile
        EXPECT_EQ(counts.presses, 1);
        EXPECT_EQ(counts.releases, 0);
        keys.chord_up();
        EXPECT_TRUE(pump_until([&] { return counts.releases == 1; }, 10s)) << "group " << group;
        keys.lock_group(0);
    }
}

TEST(Hotkey, TheKeysReleaseEventEndsTheHoldWithoutThePoll)
{
    // The poll never runs here (its watcher is kept, not started): the release must come from
    // the key's release event, whichever keys the user lets go of first.
    struct Case {
        const char* name;
        std::initializer_list<KeySym> up;
    };
    const Case cases[] = {
        {"space first", {XK_space, XK_Shift_L, XK_Control_L}},
        {"modifiers first", {XK_Control_L, XK_Shift_L, XK_space}},
    };
    for (const Case& c : cases) {
        Counts counts;
        std::vector<std::function<void()>> parked;
        auto hotkey = make_hotkey(counts, [&](std::function<void()> watch) { parked.push_back(std::move(watch)); });
        ASSERT_TRUE(hotkey);
        Keys keys;
        for (int hold = 1; hold <= 2; ++hold) {
            keys.chord_down();
            ASSERT_TRUE(pump_until([&] { return counts.presses == hold; }, 10s)) << c.name << ", hold " << hold;
            keys.release(c.up);
            EXPECT_TRUE(pump_until([&] { return counts.releases == hold; }, 10s)) << c.name << ", hold " << hold;
        }
    }
}

TEST(Hotkey, RepeatsQueuedBehindAPolledReleaseStartNoNewHold)
{
    // A busy main loop: while nothing handles the key events the server repeats the held Space,
    // the poll sees it come up and reports the release; the repeats handled after that belong
    // to the hold that ended, not to a new one.
    Counts counts;
    auto hotkey = make_hotkey(counts);
    ASSERT_TRUE(hotkey);
    Keys keys;
    keys.chord_down();
    ASSERT_TRUE(pump_until([&] { return counts.presses == 1; }, 10s));
    std::this_thread::sleep_for(1500ms);  // held past the server's repeat delay, main loop idle
    keys.chord_up();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (counts.releases == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(counts.releases, 1) << "the poll did not report the release";
    pump_until([] { return !g_main_context_pending(nullptr); }, 10s);
    pump_for(200ms);
    EXPECT_EQ(counts.presses, 1);
    EXPECT_EQ(counts.releases, 1);
}

TEST(Hotkey, AWatcherThatCannotStartReleasesAtOnceAndTheNextHoldWorks)
{
    Counts counts;
    int refused = 0;
    bool refuse = true;
    auto hotkey = make_hotkey(counts, [&](std::function<void()> watch) {
        if (refuse) {
            ++refused;
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        std::thread(std::move(watch)).detach();
    });
    ASSERT_TRUE(hotkey);
    Keys keys;
    keys.chord_down();
    // One press and one release while the chord is still held, and no more for the repeats.
    ASSERT_TRUE(pump_until([&] { return counts.releases == 1; }, 10s));
    pump_for(300ms);
    EXPECT_EQ(counts.presses, 1);
    EXPECT_EQ(counts.releases, 1);
    EXPECT_EQ(refused, 1);
    keys.chord_up();

    refuse = false;
    keys.chord_down();
    ASSERT_TRUE(pump_until([&] { return counts.presses == 2; }, 10s));
    pump_for(200ms);
    EXPECT_EQ(counts.releases, 1);
    keys.chord_up();
    EXPECT_TRUE(pump_until([&] { return counts.releases == 2; }, 10s));
}

TEST(Hotkey, AFailingPressHandlerStillGetsItsRelease)
{
    Counts counts;
    auto hotkey = make_hotkey(counts, nullptr, [] { throw std::runtime_error("the press failed"); });
    ASSERT_TRUE(hotkey);
    Keys keys;
    keys.chord_down();
    ASSERT_TRUE(pump_until([&] { return counts.presses == 1; }, 10s));
    keys.chord_up();
    EXPECT_TRUE(pump_until([&] { return counts.releases == 1; }, 10s));
}

Chord chord(const char* text)
{
    auto parsed = parse_chord(text);
    EXPECT_TRUE(parsed) << text;
    return parsed ? *parsed : default_chord();
}

TEST(Hotkey, CatchingUpHandlesAPressTheServerHasSentWithoutTheMainLoop)
{
    Counts counts;
    auto hotkey = make_hotkey(counts);
    ASSERT_TRUE(hotkey);
    Keys keys;
    keys.chord_down();  // the server has handled the keys when this returns
    EXPECT_EQ(counts.presses, 0) << "nothing ran the main loop";
    hotkey->catch_up();
    EXPECT_EQ(counts.presses, 1);
    hotkey->catch_up();
    EXPECT_EQ(counts.presses, 1) << "a press is handled once";
    keys.chord_up();
    EXPECT_TRUE(pump_until([&] { return counts.releases == 1; }, 10s));
    EXPECT_EQ(counts.presses, 1);
}

// Keys go to the server in order, so once a later chord's press has arrived, a press the
// earlier keys would have caused has arrived too.
TEST(Hotkey, ANewChordReplacesTheOldOne)
{
    Counts counts;
    auto hotkey = make_hotkey(counts);
    ASSERT_TRUE(hotkey);
    ASSERT_TRUE(hotkey->set_chord(chord("Ctrl+Alt+D")));
    Keys keys;
    keys.tap({XK_Control_L, XK_Shift_L, XK_space});
    keys.tap({XK_Control_L, XK_Alt_L, XK_d});
    ASSERT_TRUE(pump_until([&] { return counts.releases == 1; }, 10s));
    EXPECT_EQ(counts.presses, 1);

    // Super lives on Mod4, and the release follows the chord's own key.
    ASSERT_TRUE(hotkey->set_chord(chord("Super+F9")));
    keys.tap({XK_Control_L, XK_Alt_L, XK_d});
    keys.tap({XK_Super_L, XK_F9});
    ASSERT_TRUE(pump_until([&] { return counts.releases == 2; }, 10s));
    EXPECT_EQ(counts.presses, 2);
}

TEST(Hotkey, AChordAnotherClientHoldsIsRefusedAndTheOldOneStays)
{
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    // Another program holding even one lock variant (Num Lock off) makes the chord unusable.
    XGrabKey(other, XKeysymToKeycode(other, XK_d), ControlMask | Mod1Mask, DefaultRootWindow(other), False,
        GrabModeAsync, GrabModeAsync);
    XSync(other, False);

    Counts counts;
    auto hotkey = make_hotkey(counts);
    ASSERT_TRUE(hotkey);
    auto refused = hotkey->set_chord(chord("Ctrl+Alt+D"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, HotkeyError::Kind::Taken);
    EXPECT_EQ(refused.error().detail, "Ctrl+Alt+D is already taken by another program");

    Keys keys;
    keys.chord_down();
    ASSERT_TRUE(pump_until([&] { return counts.presses == 1; }, 10s));
    keys.chord_up();
    ASSERT_TRUE(pump_until([&] { return counts.releases == 1; }, 10s));

    // Once the other program lets go, the same chord can be had.
    XCloseDisplay(other);
    ASSERT_TRUE(pump_until([&] { return static_cast<bool>(hotkey->set_chord(chord("Ctrl+Alt+D"))); }, 10s));
    keys.tap({XK_Control_L, XK_Alt_L, XK_d});
    EXPECT_TRUE(pump_until([&] { return counts.releases == 2; }, 10s));
}

}  // namespace
}  // namespace voxlet

int main(int argc, char** argv)
{
    gtk_init(&argc, &argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
