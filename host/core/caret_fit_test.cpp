#include "core/caret_fit.h"

#include <gtest/gtest.h>

namespace voxlet {
namespace {

TEST(CaretFit, JoinsTheTextBeforeTheCaret)
{
    const std::vector<std::string> my_words{"Kubernetes", "New York"};
    const struct {
        const char* before;
        const char* text;
        const char* expected;
    } cases[] = {
        // After a word: a space, and the sentence goes on in small letters.
        {"the old", "Man went home.", " man went home."},
        // After a sentence's end: a space, the capital stays.
        {"the old man.", "So it goes.", " So it goes."},
        {"Really?", "Yes.", " Yes."},
        {"the old man.", "Man.", " Man."},
        {"He said \"no.\"", "So we left.", " So we left."},
        {"wait…", "Then.", " Then."},
        // A space already there: none added, the sentence's rule still holds.
        {"the old man. ", "So it goes.", "So it goes."},
        {"the old ", "Man.", "man."},
        // After an opening bracket or quote: no space; a quotation keeps its capital.
        {"see (", "Page four.", "page four."},
        {"he said \"", "Hello.", "Hello."},
        {"он сказал «", "Привет.", "Привет."},
        // A straight quote after a word closes a quotation: the space comes back.
        {"she said \"yes\"", "And left.", " and left."},
        // Start of the field, start of a line, an indented line: as it is.
        {"", "Hello there.", "Hello there."},
        {"first line\n", "Second line.", "Second line."},
        {"first line.\r\n", "Second.", "Second."},
        {"item\n    ", "Next.", "Next."},
        {"   ", "Hello.", "Hello."},
        // Text that hangs on the word before it gets no space.
        {"word", ", and more", ", and more"},
        {"word", ". Next", ". Next"},
        {"word", " spaced", " spaced"},
        // Words that keep their capital where a sentence goes on.
        {"and then", "I left.", " I left."},
        {"and then", "I'm off.", " I'm off."},
        {"we run", "Kubernetes here.", " Kubernetes here."},
        {"we flew to", "New York today.", " New York today."},
        {"we flew to", "New plans.", " new plans."},
        {"it came from", "NASA.", " NASA."},
        {"my", "iPhone broke.", " iPhone broke."},
        {"it is", "Idle.", " idle."},
        // Beyond ASCII: accented, Greek and Cyrillic capitals.
        {"c'est", "Écrit.", " écrit."},
        {"und", "Über alles.", " über alles."},
        {"και", "Ωραία.", " ωραία."},
        {"и", "Ёлка.", " ёлка."},
        {"ok", "Łódź.", " łódź."},
        // A terminal's lower-case text after a command word: only the space.
        {"ls", "-la /tmp", " -la /tmp"},
        {"cd /", "etc", "etc"},
        // After a colon the sentence goes on.
        {"Note:", "Bring water.", " bring water."},
        // Emoji and digits before the caret are words like any other.
        {"great 😀", "See you.", " see you."},
        {"at 9", "Sharp.", " sharp."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fit_to_caret(c.text, c.before, my_words), c.expected) << "before: [" << c.before << "]";
}

TEST(CaretFit, EmptyTextStaysEmpty) { EXPECT_EQ(fit_to_caret("", "word"), ""); }

TEST(CaretFit, FollowOnNeedsTheSameWindowSoonAndNoKeys)
{
    using namespace std::chrono;
    const auto t0 = steady_clock::time_point(hours(1));
    const LastPaste last{42, t0};
    EXPECT_TRUE(follows_last_paste(last, 42, t0 + seconds(20), false));
    EXPECT_FALSE(follows_last_paste(last, 43, t0 + seconds(20), false));
    EXPECT_FALSE(follows_last_paste(last, 42, t0 + k_follow_on_window, false));
    EXPECT_FALSE(follows_last_paste(last, 42, t0 + seconds(20), true));
    EXPECT_FALSE(follows_last_paste({}, 0, t0, false));
    EXPECT_EQ(with_leading_space("So."), " So.");
    EXPECT_EQ(with_leading_space(", so"), ", so");
    EXPECT_EQ(with_leading_space(""), "");
}

}  // namespace
}  // namespace voxlet
