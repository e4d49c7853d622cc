#include "commands/insert.h"

#include <ranges>

#include <gtest/gtest.h>

namespace voxlet {
namespace {

// The order of one paste against recording services: what reaches the clipboard and which
// key events are sent, including when a step fails. The real services are exercised under
// Xvfb (commands_gui_test.cpp).
struct Journal {
    std::vector<std::string> steps;
};

class BusyClipboard final : public Clipboard {
public:
    BusyClipboard(Journal& journal, int busy_attempts) : m_journal(journal), m_busy(busy_attempts) { }
    std::expected<void, std::string> set_text(const std::string& text, Selections selections) override
    {
        if (m_busy-- > 0) {
            m_journal.steps.push_back("busy");
            return std::unexpected("clipboard busy");
        }
        m_journal.steps.push_back(
            (selections == Selections::ClipboardAndPrimary ? "clipboard+primary " : "clipboard ") + text);
        return {};
    }

private:
    Journal& m_journal;
    int m_busy;
};

class RecordingKeyboard final : public Keyboard {
public:
    RecordingKeyboard(Journal& journal, std::string failing_step)
        : m_journal(journal),
          m_failing(std::move(failing_step))
    { }
    ~RecordingKeyboard() override
    {
        for (const std::string& key : std::views::reverse(m_held))
            m_journal.steps.push_back("release " + key);
    }
    std::expected<void, std::string> key_down(Key key) override
    {
        return step(name(key) + " down", [&] { m_held.push_back(name(key)); });
    }
    std::expected<void, std::string> key_up(Key key) override
    {
        return step(name(key) + " up", [&] { std::erase(m_held, name(key)); });
    }
    std::expected<void, std::string> click_character(char32_t) override
    {
        return step("typed", [] {});
    }
    std::expected<void, std::string> click_shortcut(char32_t c) override
    {
        return step(c == U'v' ? "v" : "?", [] {});
    }
    bool wait_for_modifiers_released(std::chrono::milliseconds) override
    {
        m_journal.steps.push_back("wait modifiers");
        return true;
    }

private:
    static std::string name(Key key)
    {
        switch (key) {
        case Key::Control:
            return "ctrl";
        case Key::Shift:
            return "shift";
        case Key::Insert:
            return "insert";
        }
        return "?";
    }
    template <typename F> std::expected<void, std::string> step(const std::string& name, F done)
    {
        if (name == m_failing)
            return std::unexpected(name + " failed");
        m_journal.steps.push_back(name);
        done();
        return {};
    }
    Journal& m_journal;
    std::string m_failing;
    std::vector<std::string> m_held;
};

TEST(Insert, PasteStepsAndFailures)
{
    using Steps = std::vector<std::string>;
    const auto ctrl_v = PasteKeys::ControlV;
    const struct {
        PasteKeys keys;
        int busy_attempts;
        std::string failing_key;
        bool succeeds;
        Steps steps;
    } cases[] = {
        {ctrl_v, 0, "", true, {"clipboard hi", "wait modifiers", "ctrl down", "v", "ctrl up"}},
        // Terminals: Ctrl+Shift+V with the modifiers let up in reverse; Shift+Insert after the
        // text went on PRIMARY as well, which only that paste reads.
        {PasteKeys::ControlShiftV, 0, "", true,
            {"clipboard hi", "wait modifiers", "ctrl down", "shift down", "v", "shift up", "ctrl up"}},
        {PasteKeys::ShiftInsert, 0, "", true,
            {"clipboard+primary hi", "wait modifiers", "shift down", "insert down", "insert up", "shift up"}},
        // Five retries after the first attempt, then the clipboard is ours.
        {ctrl_v, 5, "", true,
            {"busy", "busy", "busy", "busy", "busy", "clipboard hi", "wait modifiers", "ctrl down", "v", "ctrl up"}},
        // Busy for longer: no key is sent at all.
        {ctrl_v, 6, "", false, {"busy", "busy", "busy", "busy", "busy", "busy"}},
        // A failed key stops the rest, and every modifier that went down is still released.
        {ctrl_v, 0, "v", false, {"clipboard hi", "wait modifiers", "ctrl down", "release ctrl"}},
        {ctrl_v, 0, "ctrl down", false, {"clipboard hi", "wait modifiers"}},
        {PasteKeys::ControlShiftV, 0, "v", false,
            {"clipboard hi", "wait modifiers", "ctrl down", "shift down", "release shift", "release ctrl"}},
        {PasteKeys::ShiftInsert, 0, "insert up", false,
            {"clipboard+primary hi", "wait modifiers", "shift down", "insert down", "release insert", "release shift"}},
    };
    for (const auto& c : cases) {
        Journal journal;
        InsertServices services{
            std::make_shared<BusyClipboard>(journal, c.busy_attempts),
            [&]() -> std::expected<std::unique_ptr<Keyboard>, std::string> {
                return std::make_unique<RecordingKeyboard>(journal, c.failing_key);
            },
        };
        InsertTiming quick;
        quick.paste_delay = std::chrono::milliseconds(0);
        quick.retry_gap = std::chrono::milliseconds(0);
        EXPECT_EQ(paste_text(services, "hi", c.keys, quick).has_value(), c.succeeds);
        EXPECT_EQ(journal.steps, c.steps);
    }
}

TEST(Insert, NoKeyboardMeansNoKeys)
{
    Journal journal;
    InsertServices services{
        std::make_shared<BusyClipboard>(journal, 0),
        []() -> std::expected<std::unique_ptr<Keyboard>, std::string> { return std::unexpected("no display"); },
    };
    InsertTiming quick;
    quick.paste_delay = std::chrono::milliseconds(0);
    auto outcome = paste_text(services, "hi", PasteKeys::ControlV, quick);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "no display");
    EXPECT_EQ(journal.steps, std::vector<std::string>({"clipboard hi"}));
}

}  // namespace
}  // namespace voxlet
