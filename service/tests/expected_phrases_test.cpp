// The caller's phrases as the service reads them, and the grammar it builds
// from them (the HTTP tests have the refusals and the recordings heard through it).
#include "engines/expected_phrases.h"

#include <gtest/gtest.h>

namespace voxlet::service {
namespace {

using Words = std::vector<std::string>;

TEST(ExpectedPhrases, AreReadWordByWordInLowerCaseOnceEach)
{
    // Case, surrounding blanks, tabs and a trailing carriage return don't count, so the third line
    // repeats the first and is dropped, as is the empty one.
    auto parsed = parse_expected_phrases({"  Ten of  CLUBS\r", "", "\tten of clubs", "don't", "five"}, "3");
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->phrases, (std::vector<Words>{{"ten", "of", "clubs"}, {"don't"}, {"five"}}));
    EXPECT_EQ(parsed->in_a_row, 3);
    // Blank lines alone are no error: they give an empty set, and an empty count reads as 1.
    auto none = parse_expected_phrases({"", "   "}, "");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(none->in_a_row, 1);
}

TEST(ExpectedPhrases, LimitsHoldAtTheirEdges)
{
    const std::string longest_word(k_max_phrase_word_bytes, 'a');
    std::string longest_phrase;
    for (std::size_t i = 0; i < k_max_phrase_words; ++i)
        longest_phrase += "word ";
    std::vector<std::string> most;
    // The letter is repeated i / 26 + 1 times, so 0 gives "a", 25 "z" and 26 "aa": no two phrases
    // match, and none is lost as a repeat.
    for (std::size_t i = 0; i < k_max_expected_phrases; ++i)
        most.push_back("take " + std::string(i / 26 + 1, static_cast<char>('a' + i % 26)));
    EXPECT_TRUE(parse_expected_phrases({longest_word, longest_phrase}, "5"));
    EXPECT_TRUE(parse_expected_phrases(most, "1"));
    auto one_more = most;
    one_more.push_back("one more");
    // A repeated phrase is not one more.
    most.push_back(most.front());
    EXPECT_TRUE(parse_expected_phrases(most, ""));
    // longest_phrase ends in a space, so adding "word" makes one word too many, not a longer last
    // word. The count must be 1 to 5 exactly as written: " 2" is not trimmed. An apostrophe passes
    // inside "don't" but not alone.
    const std::pair<std::vector<std::string>, std::string> refused[] = {{{longest_word + "a"}, ""},
        {{longest_phrase + "word"}, ""}, {one_more, ""}, {{"ten"}, "0"}, {{"ten"}, "6"}, {{"ten"}, " 2"},
        {{"ten"}, "2.0"}, {{"ten;"}, ""}, {{"caf\xc3\xa9"}, ""}, {{"'"}, ""}};
    for (const auto& [lines, in_a_row] : refused)
        EXPECT_FALSE(parse_expected_phrases(lines, in_a_row)) << lines.back().substr(0, 20) << " / " << in_a_row;
}

TEST(ExpectedPhrases, GrammarHearsOneToSoManyInARow)
{
    // Three in a row become one required phrase and two nested optional ones.
    ExpectedPhrases cards{{{"ten", "of", "clubs"}, {"five"}}, 3};
    EXPECT_EQ(expected_phrases_grammar(cards),
        "#JSGF V1.0;\ngrammar expected;\n<phrase> = ten of clubs\n    | five;\n"
        "public <take> = <phrase> [ <phrase> [ <phrase>]];\n");
    cards.in_a_row = 1;
    EXPECT_EQ(expected_phrases_grammar(cards),
        "#JSGF V1.0;\ngrammar expected;\n<phrase> = ten of clubs\n    | five;\npublic <take> = <phrase>;\n");
    EXPECT_EQ(expected_phrases_grammar(ExpectedPhrases{}), "");
}

}  // namespace
}  // namespace voxlet::service
