#include "commands/insert.h"

#include <algorithm>
#include <functional>
#include <optional>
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
        case Key::Left:
            return "left";
        case Key::BackSpace:
            return "backspace";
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
            nullptr,  // no readable field: these pastes go unchecked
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
        nullptr,
    };
    InsertTiming quick;
    quick.paste_delay = std::chrono::milliseconds(0);
    auto outcome = paste_text(services, "hi", PasteKeys::ControlV, quick);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "no display");
    EXPECT_EQ(journal.steps, std::vector<std::string>({"clipboard hi"}));
}

// --- the check that the text arrived ------------------------------------------------------

// A text field as the reader sees it. What a paste does to it is up to the case: nothing (a
// window that swallows synthetic keys), insert the text, or insert it the field's own way.
struct Field {
    std::optional<std::string> text;  // empty: the element has no readable text
    std::function<std::string(const std::string& text, const std::string& pasted)> on_paste;
    int reads = 0;
    int reads_until_gone = -1;  // reads past this many fail, as when the window closes; -1: never
};

class FieldReader final : public FocusReader {
public:
    explicit FieldReader(Field& field) : m_field(field) { }
    std::expected<std::string, std::string> document_text(std::size_t) override
    {
        if (m_field.reads_until_gone >= 0 && m_field.reads >= m_field.reads_until_gone)
            return std::unexpected("the element is gone");
        ++m_field.reads;
        if (!m_field.text)
            return std::unexpected("no text interface");
        return *m_field.text;
    }
    std::expected<std::string, std::string> value_text() override { return std::unexpected("no value interface"); }

private:
    Field& m_field;
};

// Keys that reach the field: Ctrl+V hands it what the clipboard holds.
class FieldKeyboard final : public Keyboard {
public:
    FieldKeyboard(Field& field, std::string clipboard) : m_field(field), m_clipboard(std::move(clipboard)) { }
    std::expected<void, std::string> key_down(Key) override { return {}; }
    std::expected<void, std::string> key_up(Key) override { return {}; }
    std::expected<void, std::string> click_character(char32_t) override { return {}; }
    std::expected<void, std::string> click_shortcut(char32_t) override
    {
        if (m_field.text && m_field.on_paste)
            m_field.text = m_field.on_paste(*m_field.text, m_clipboard);
        return {};
    }
    bool wait_for_modifiers_released(std::chrono::milliseconds) override { return true; }

private:
    Field& m_field;
    std::string m_clipboard;
};

// Pastes text into field through the checked path, with timings short enough for a unit test;
// readable false stands for a field the accessibility bus cannot reach.
std::expected<PasteOutcome, std::string> paste_into(
    Field& field, const std::string& text, Journal& journal, bool readable = true)
{
    InsertServices services{
        std::make_shared<BusyClipboard>(journal, 0),
        [&]() -> std::expected<std::unique_ptr<Keyboard>, std::string> {
            return std::make_unique<FieldKeyboard>(field, text);
        },
        [&]() -> std::expected<std::unique_ptr<FocusReader>, std::string> {
            if (!readable)
                return std::unexpected("no accessibility bus");
            return std::make_unique<FieldReader>(field);
        },
    };
    InsertTiming quick;
    quick.paste_delay = std::chrono::milliseconds(0);
    quick.arrival_poll = std::chrono::milliseconds(1);
    quick.arrival_wait = std::chrono::milliseconds(20);
    return paste_text(services, text, PasteKeys::ControlV, quick);
}

TEST(Insert, PasteIsCheckedWhereTheFieldCanBeRead)
{
    using Paste = std::function<std::string(const std::string&, const std::string&)>;
    const Paste appends = [](const std::string& text, const std::string& pasted) { return text + pasted; };
    const Paste ignores = nullptr;
    const Paste folds_spaces = [](const std::string& text, const std::string& pasted) {
        std::string out = text;
        for (char c : pasted) {
            const char folded = c == '\n' || c == '\t' ? ' ' : c;
            if (!(folded == ' ' && !out.empty() && out.back() == ' '))
                out.push_back(folded);
        }
        return out;
    };
    const Paste first_line_only = [](const std::string& text, const std::string& pasted) {
        return text + pasted.substr(0, pasted.find('\n'));
    };
    const Paste masks = [](const std::string& text, const std::string& pasted) {
        return text + std::string(pasted.size(), '*');
    };
    const struct {
        const char* name;
        bool readable;  // the reader can be made at all
        std::optional<std::string> before;
        Paste paste;
        std::string text;
        PasteOutcome outcome;
    } cases[] = {
        {"arrived", true, "Dear Ann, ", appends, "see you soon.", PasteOutcome::Pasted},
        {"empty field, arrived", true, "", appends, "hello", PasteOutcome::Pasted},
        {"keys swallowed", true, "Dear Ann, ", ignores, "see you soon.", PasteOutcome::NotArrived},
        {"empty field, keys swallowed", true, "", ignores, "hello", PasteOutcome::NotArrived},
        // The same words already in the field do not pass for a paste that did not happen.
        {"text there before, keys swallowed", true, "hello there", ignores, "hello", PasteOutcome::NotArrived},
        {"text there before, arrived again", true, "hello there ", appends, "hello", PasteOutcome::Pasted},
        {"white space folded", true, "x", folds_spaces, "one  two\n\tthree", PasteOutcome::Pasted},
        {"single-line entry keeps the first line", true, "", first_line_only, "first line\nsecond line",
            PasteOutcome::Pasted},
        // The field changed, only not into the text: it took the keys.
        {"password entry", true, "", masks, "secret", PasteOutcome::Pasted},
        {"no reader", false, std::nullopt, appends, "hello", PasteOutcome::Unchecked},
        {"no readable text", true, std::nullopt, ignores, "hello", PasteOutcome::Unchecked},
    };
    for (const auto& c : cases) {
        Field field{c.before, c.paste};
        Journal journal;
        auto outcome = paste_into(field, c.text, journal, c.readable);
        ASSERT_TRUE(outcome) << c.name << ": " << outcome.error();
        EXPECT_EQ(*outcome, c.outcome) << c.name;
        // A missing text leaves it on the clipboard: nothing after the paste takes it back.
        EXPECT_EQ(journal.steps, std::vector<std::string>({"clipboard " + c.text})) << c.name;
    }
}

TEST(Insert, AFieldThatGoesAwayIsJudgedByItsLastRead)
{
    const auto masks = [](const std::string& text, const std::string& pasted) {
        return text + std::string(pasted.size(), '*');
    };
    const struct {
        const char* name;
        int reads_until_gone;  // the read before the paste is the first
        PasteOutcome outcome;
    } cases[] = {
        // A password entry took the text (it changed), then its window closed before the check
        // gave up looking for the text itself.
        {"changed, then gone", 3, PasteOutcome::Pasted},
        // Gone as the keys went out: whatever had the focus then, the field never showed the text.
        {"gone before any read after the paste", 1, PasteOutcome::NotArrived},
    };
    for (const auto& c : cases) {
        Field field{"", masks};
        field.reads_until_gone = c.reads_until_gone;
        Journal journal;
        auto outcome = paste_into(field, "secret", journal);
        ASSERT_TRUE(outcome) << c.name << ": " << outcome.error();
        EXPECT_EQ(*outcome, c.outcome) << c.name;
    }
}

TEST(Insert, ArrivalIsJudgedFromBothReads)
{
    const std::optional<std::string> none;
    const struct {
        std::optional<std::string> before, after;
        std::string text;
        PasteOutcome outcome;
    } cases[] = {
        {"a", "a hello", "hello", PasteOutcome::Pasted},
        {"a", "a", "hello", PasteOutcome::NotArrived},
        // The field went away (its window closed) before the second read.
        {"a", none, "hello", PasteOutcome::NotArrived},
        {none, none, "hello", PasteOutcome::Unchecked},
        {none, "a hello", "hello", PasteOutcome::Unchecked},
        // Only white space to insert: there is nothing to look for, so it is not called missing.
        {"a", "a", " \n", PasteOutcome::Pasted},
    };
    for (const auto& c : cases)
        EXPECT_EQ(judge_paste(c.before, c.after, c.text), c.outcome) << c.text << " after " << c.after.value_or("-");
}

TEST(Insert, NoKeyboardWithAReadFieldLeavesTheTextToTheUser)
{
    Field field{"", nullptr};
    Journal journal;
    InsertServices services{
        std::make_shared<BusyClipboard>(journal, 0),
        []() -> std::expected<std::unique_ptr<Keyboard>, std::string> { return std::unexpected("no display"); },
        [&]() -> std::expected<std::unique_ptr<FocusReader>, std::string> {
            return std::make_unique<FieldReader>(field);
        },
    };
    InsertTiming quick;
    quick.paste_delay = std::chrono::milliseconds(0);
    auto outcome = paste_text(services, "hi", PasteKeys::ControlV, quick);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, PasteOutcome::NotArrived);
}

}  // namespace
}  // namespace voxlet

namespace voxlet {
namespace {

// --- the caret, the user's clipboard and spoken edits ---------------------------------------

// A field with a caret at the end of its text, whose paste keys insert at the caret (over the
// selection when there is one) and whose Shift+Left steps extend the selection.
struct CaretField {
    std::string text;  // ASCII only, so characters, bytes and UTF-16 units agree
    std::size_t caret = 0;
    std::size_t selection_start = std::string::npos;
    bool readable_caret = true;
    bool selectable = true;
};

class CaretReader final : public FocusReader {
public:
    explicit CaretReader(CaretField& field) : m_field(field) { }
    std::expected<std::string, std::string> document_text(std::size_t) override { return m_field.text; }
    std::expected<std::string, std::string> value_text() override { return std::unexpected("no value"); }
    std::expected<std::size_t, std::string> caret_offset() override
    {
        if (!m_field.readable_caret)
            return std::unexpected("no caret");
        return m_field.caret;
    }
    std::expected<std::string, std::string> text_range(std::size_t start, std::size_t end) override
    {
        return m_field.text.substr(start, end - start);
    }
    bool select_range(std::size_t start, std::size_t end) override
    {
        if (!m_field.selectable || end != m_field.caret)
            return false;
        m_field.selection_start = start;
        return true;
    }

private:
    CaretField& m_field;
};

// The clipboard of these cases: it records what it was asked to do and what it holds.
class UserClipboard final : public Clipboard {
public:
    explicit UserClipboard(Journal& journal) : m_journal(journal) { }
    std::expected<void, std::string> set_text(const std::string& text, Selections) override
    {
        m_journal.steps.push_back("clipboard " + text);
        held = text;
        return {};
    }
    std::optional<SavedClipboard> save(Selections, std::chrono::milliseconds) override
    {
        m_journal.steps.push_back("save");
        return SavedClipboard{{{{"UTF8_STRING", "UTF8_STRING", 8, held}}}, std::nullopt};
    }
    void restore(const SavedClipboard& saved) override
    {
        m_journal.steps.push_back("restore");
        held = saved.clipboard.targets.at(0).bytes;
    }
    int times_served() override { return served; }

    std::string held = "MY-CLIP";
    int served = 0;

private:
    Journal& m_journal;
};

class CaretKeyboard final : public Keyboard {
public:
    CaretKeyboard(CaretField& field, UserClipboard& clipboard, Journal& journal)
        : m_field(field),
          m_clipboard(clipboard),
          m_journal(journal)
    { }
    std::expected<void, std::string> key_down(Key key) override
    {
        if (key == Key::Left) {
            if (m_field.selection_start == std::string::npos)
                m_field.selection_start = m_field.caret;
            --m_field.selection_start;
            m_journal.steps.push_back("shift+left");
        }
        return {};
    }
    std::expected<void, std::string> key_up(Key) override { return {}; }
    std::expected<void, std::string> click_character(char32_t) override { return {}; }
    std::expected<void, std::string> click_shortcut(char32_t) override
    {
        const std::size_t from = m_field.selection_start == std::string::npos ? m_field.caret : m_field.selection_start;
        m_field.text = m_field.text.substr(0, from) + m_clipboard.held + m_field.text.substr(m_field.caret);
        m_field.caret = from + m_clipboard.held.size();
        m_field.selection_start = std::string::npos;
        ++m_clipboard.served;
        m_journal.steps.push_back("paste");
        return {};
    }
    bool wait_for_modifiers_released(std::chrono::milliseconds) override { return true; }

private:
    CaretField& m_field;
    UserClipboard& m_clipboard;
    Journal& m_journal;
};

struct CaretRun {
    std::expected<PasteResult, std::string> result;
    std::vector<std::string> steps;
    std::string clipboard;
};

CaretRun paste_at_caret(CaretField& field, const PasteRequest& request, bool readable = true)
{
    Journal journal;
    auto clipboard = std::make_shared<UserClipboard>(journal);
    InsertServices services{
        clipboard,
        [&]() -> std::expected<std::unique_ptr<Keyboard>, std::string> {
            return std::make_unique<CaretKeyboard>(field, *clipboard, journal);
        },
        [&]() -> std::expected<std::unique_ptr<FocusReader>, std::string> {
            if (!readable)
                return std::unexpected("no accessibility bus");
            return std::make_unique<CaretReader>(field);
        },
    };
    InsertTiming quick;
    quick.paste_delay = std::chrono::milliseconds(0);
    quick.arrival_poll = std::chrono::milliseconds(1);
    quick.arrival_wait = std::chrono::milliseconds(20);
    quick.unchecked_give_back = std::chrono::milliseconds(20);
    quick.served_poll = std::chrono::milliseconds(1);
    auto result = paste(services, request, quick);
    return {std::move(result), journal.steps, clipboard->held};
}

TEST(InsertAtCaret, TextFitsTheCaretAndTheClipboardComesBack)
{
    using Steps = std::vector<std::string>;
    const struct {
        const char* name;
        std::string field;
        bool readable;
        bool follows_last;
        ClipboardAfter after;
        std::string expected_field;
        PasteOutcome outcome;
        std::string clipboard_after;
        Steps steps;
    } cases[] = {
        {"after a sentence", "the old man.", true, false, ClipboardAfter::GiveBack, "the old man. So it goes.",
            PasteOutcome::Pasted, "MY-CLIP",
            {"save", "clipboard So it goes.", "clipboard  So it goes.", "paste", "restore"}},
        {"inside a sentence", "the old", true, false, ClipboardAfter::GiveBack, "the old so it goes.",
            PasteOutcome::Pasted, "MY-CLIP",
            {"save", "clipboard So it goes.", "clipboard  so it goes.", "paste", "restore"}},
        {"empty field", "", true, false, ClipboardAfter::GiveBack, "So it goes.", PasteOutcome::Pasted, "MY-CLIP",
            {"save", "clipboard So it goes.", "paste", "restore"}},
        // The user's setting keeps the dictated text on the clipboard.
        {"text kept", "", true, false, ClipboardAfter::KeepText, "So it goes.", PasteOutcome::Pasted, "So it goes.",
            {"clipboard So it goes.", "paste"}},
        // A field that cannot be read: the same window a moment ago gives the space; the
        // clipboard comes back once the target has fetched the text.
        {"unreadable, follows", "x.", false, true, ClipboardAfter::GiveBack, "x. So it goes.", PasteOutcome::Unchecked,
            "MY-CLIP", {"save", "clipboard So it goes.", "clipboard  So it goes.", "paste", "restore"}},
        {"unreadable, new window", "", false, false, ClipboardAfter::GiveBack, "So it goes.", PasteOutcome::Unchecked,
            "MY-CLIP", {"save", "clipboard So it goes.", "paste", "restore"}},
    };
    // A target that never fetches the text took no paste: it stays on the clipboard.
    {
        CaretField field{"", 0};
        PasteRequest request;
        request.text = "So it goes.";
        Journal journal;
        auto clipboard = std::make_shared<UserClipboard>(journal);
        Journal keys;
        InsertServices services{clipboard,
            [&]() -> std::expected<std::unique_ptr<Keyboard>, std::string> {
                return std::make_unique<RecordingKeyboard>(keys, "");
            },
            nullptr};
        InsertTiming quick;
        quick.paste_delay = std::chrono::milliseconds(0);
        quick.unchecked_give_back = std::chrono::milliseconds(20);
        quick.served_poll = std::chrono::milliseconds(1);
        auto result = paste(services, request, quick);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->outcome, PasteOutcome::NotArrived);
        EXPECT_EQ(clipboard->held, "So it goes.");
        EXPECT_EQ(journal.steps, std::vector<std::string>({"save", "clipboard So it goes."}));
    }
    for (const auto& c : cases) {
        CaretField field{c.field, c.field.size()};
        PasteRequest request;
        request.text = "So it goes.";
        request.follows_last = c.follows_last;
        request.after = c.after;
        auto run = paste_at_caret(field, request, c.readable);
        ASSERT_TRUE(run.result) << c.name << ": " << run.result.error();
        EXPECT_EQ(run.result->outcome, c.outcome) << c.name;
        EXPECT_EQ(field.text, c.expected_field) << c.name;
        EXPECT_EQ(run.clipboard, c.clipboard_after) << c.name;
        EXPECT_EQ(run.steps, c.steps) << c.name;
    }
}

TEST(InsertAtCaret, APasteThatNeverArrivesKeepsTheTextOnTheClipboard)
{
    // A caret that cannot be read keeps the text as it is; the keys go nowhere (a reader
    // whose field never changes), so the text stays for the user's Ctrl+V.
    CaretField field{"Notes: ", 7, std::string::npos, false};
    Journal journal;
    Journal keys;
    auto clipboard = std::make_shared<UserClipboard>(journal);
    InsertServices services{
        clipboard,
        [&]() -> std::expected<std::unique_ptr<Keyboard>, std::string> {
            return std::make_unique<RecordingKeyboard>(keys, "");
        },
        [&]() -> std::expected<std::unique_ptr<FocusReader>, std::string> {
            return std::make_unique<CaretReader>(field);
        },
    };
    InsertTiming quick;
    quick.paste_delay = std::chrono::milliseconds(0);
    quick.arrival_poll = std::chrono::milliseconds(1);
    quick.arrival_wait = std::chrono::milliseconds(10);
    PasteRequest request;
    request.text = "Hello.";
    auto result = paste(services, request, quick);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->outcome, PasteOutcome::NotArrived);
    EXPECT_EQ(clipboard->held, "Hello.");
    EXPECT_EQ(journal.steps, std::vector<std::string>({"save", "clipboard Hello."}));
}

TEST(InsertAtCaret, AnEditReplacesTheTextItReworked)
{
    const struct {
        const char* name;
        std::string field;
        std::size_t caret;
        bool selectable;
        std::string expected_field;
        PasteOutcome outcome;
        bool shift_left;
    } cases[] = {
        {"selected over accessibility", "Intro. Go forward.", 18, true, "Intro. GO FORWARD.", PasteOutcome::Pasted,
            false},
        {"selected with Shift+Left", "Intro. Go forward.", 18, false, "Intro. GO FORWARD.", PasteOutcome::Pasted, true},
        // The caret moved: nothing is selected, no key goes out, the result waits on the clipboard.
        {"caret moved", "Intro. Go forward.", 6, true, "Intro. Go forward.", PasteOutcome::NotArrived, false},
        {"text changed", "Intro. Go backward.", 19, true, "Intro. Go backward.", PasteOutcome::NotArrived, false},
    };
    for (const auto& c : cases) {
        CaretField field{c.field, c.caret};
        field.selectable = c.selectable;
        PasteRequest request;
        request.text = " GO FORWARD.";
        request.replace = " Go forward.";
        auto run = paste_at_caret(field, request);
        ASSERT_TRUE(run.result) << c.name;
        EXPECT_EQ(run.result->outcome, c.outcome) << c.name;
        EXPECT_EQ(field.text, c.expected_field) << c.name;
        EXPECT_EQ(std::ranges::count(run.steps, "shift+left"), c.shift_left ? 12 : 0) << c.name;
        if (c.outcome == PasteOutcome::NotArrived)
            EXPECT_EQ(run.clipboard, " GO FORWARD.") << c.name;
        else
            EXPECT_EQ(run.clipboard, "MY-CLIP") << c.name;
    }
}

}  // namespace
}  // namespace voxlet
