// The command grammar's text and the rule that takes or refuses what it heard,
// with the command phrases of the source tree's commands.txt (rules_test.cpp
// loads them) and the phones of the recogniser's own dictionary.
#include "engines/command_grammar.h"
#include "text/text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace voxlet::service {
namespace {

const char* k_dictionary = "/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict";

// Each word's first pronunciation, as the decoder looks it up.
const std::map<std::string, std::vector<std::string>>& dictionary()
{
    static const auto words = [] {
        std::map<std::string, std::vector<std::string>> out;
        std::ifstream in(k_dictionary);
        for (std::string line; std::getline(in, line);) {
            auto parts = text::split_whitespace(line);
            if (parts.size() > 1 && parts[0].find('(') == std::string::npos)
                out.emplace(parts[0], std::vector<std::string>(parts.begin() + 1, parts.end()));
        }
        return out;
    }();
    return words;
}

Heard heard(const std::string& said)
{
    Heard h{text::split_whitespace(said), {}};
    for (const auto& w : h.words) {
        auto it = dictionary().find(w);
        if (it != dictionary().end())
            h.phones.insert(h.phones.end(), it->second.begin(), it->second.end());
    }
    return h;
}

struct RuleCase {
    const char* name;
    std::string general;  // what the language model heard
    std::string command;  // what the grammar heard
    bool taken;
    int frames = 200;
    double gain = 0;  // how much better a frame the grammar's path scored acoustically
};

class GrammarRule : public ::testing::TestWithParam<RuleCase> { };

// Taken and refused pairs are what the recogniser heard on commands and
// dictation made with flite (the speech bench's commands.py).
INSTANTIATE_TEST_SUITE_P(Cases, GrammarRule,
    ::testing::Values(RuleCase{"misheard case change", "make it up her case", "make it upper case", true},
        RuleCase{"misheard verb", "to leave the last word", "delete the last word", true},
        RuleCase{"misheard save word", "so is the word dashwood", "save the word dashwood", true},
        RuleCase{"misheard last word of two", "all camps", "all caps", true},
        RuleCase{"the same words are a command already", "make that all caps", "make that to all caps", false},
        RuleCase{"one word", "player", "clear", false},
        RuleCase{"one word that sounds the same", "claire", "clear", false},
        RuleCase{"an adverb is not clear it", "clearly", "clear it", false},
        RuleCase{"dictation with a command's words", "please send the report", "replace send to report", false},
        RuleCase{"dictation that begins like a command", "clear skies this morning", "clear the text", false},
        RuleCase{"dictation of other words", "let me know what you think", "put in upper case", false},
        RuleCase{"the grammar heard nothing", "make it up her case", "", false},
        RuleCase{"the language model heard nothing", "", "clear everything", false},
        RuleCase{
            "further with the grammar fitting better", "make it apart case", "make it upper case", true, 200, 10.6},
        RuleCase{"the gain just short", "make it apart case", "make it upper case", false, 200, 9.9},
        RuleCase{"at the gain's distance", "the weight the last word", "delete the last word", true, 200, 13.1},
        RuleCase{
            "dictation past the gain's distance", "please send the report", "replace send to report", false, 200, 40},
        RuleCase{"one word however well it fits", "blair", "clear", false, 200, 40},
        RuleCase{
            "a command already however well it fits", "make that all caps", "make that to all caps", false, 200, 40},
        RuleCase{
            "longer than a command", "make it up her case", "make it upper case", false, k_longest_command_frames + 1}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (auto& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

TEST_P(GrammarRule, TakesOnlyWhatTheLanguageModelNearlyHeard)
{
    const auto& c = GetParam();
    auto general = heard(c.general);
    auto command = heard(c.command);
    general.acoustic = -1'000'000;
    command.acoustic = general.acoustic + static_cast<std::int64_t>(c.gain * c.frames);
    EXPECT_EQ(take_grammar_command(rules::command_phrases(), general, command, c.frames), c.taken);
}

TEST(CommandPhrases, AreTheCommandsTheConsoleActsOn)
{
    const auto phrases = rules::command_phrases();
    auto is_command = [&](const std::string& said) { return is_command_phrase(phrases, text::split_whitespace(said)); };
    for (const char* said : {"make it upper case", "delete the last word", "clear everything", "turn it into a list",
             "undo", "save the word dashwood", "replace dashwood with smith", "apaga tudo"})
        EXPECT_TRUE(is_command(said)) << said;
    for (const char* said : {"", "make sure you call me", "clear skies", "save the word", "replace with smith",
             "delete the last word please"})
        EXPECT_FALSE(is_command(said)) << said;
}

TEST(CommandGrammar, HoldsOnlyWordsTheRecogniserKnows)
{
    const auto phrases = rules::command_phrases();
    auto known = [](std::string_view w) { return dictionary().contains(std::string(w)); };
    const auto grammar = command_grammar(phrases, {"dashwood", "zzyzx"}, known);
    EXPECT_TRUE(grammar.starts_with("#JSGF V1.0;\ngrammar commands;\npublic <command> = ")) << grammar;
    EXPECT_TRUE(grammar.ends_with(";\n"));
    EXPECT_NE(grammar.find("( delete | erase | remove ) ( all | all of it | everything | it all )"), std::string::npos)
        << grammar;
    EXPECT_NE(grammar.find(" save ) [ a | the ] ( word ) ( dashwood )"), std::string::npos) << grammar;
    EXPECT_EQ(grammar.find("zzyzx"), std::string::npos);
    EXPECT_EQ(grammar.find("maiúsculas"), std::string::npos);  // not a word of the English dictionary
    // The same words give the same text, in whatever order they come.
    EXPECT_EQ(command_grammar(phrases, {"zzyzx", "dashwood", "dashwood"}, known), grammar);

    // Without an open word the phrases that need one are left out; with no word known, nothing is left.
    const auto closed = command_grammar(phrases, {}, known);
    EXPECT_EQ(closed.find("( word )"), std::string::npos);
    EXPECT_NE(closed.find("( undo )"), std::string::npos);
    EXPECT_EQ(command_grammar(phrases, {"dashwood"}, [](std::string_view) { return false; }), "");
}

}  // namespace
}  // namespace voxlet::service
