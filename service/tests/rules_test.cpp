// The rules engine as tables of transcript → text, in English and Portuguese.
#include "engines/app_kind.h"
#include "engines/cleanup.h"
#include "engines/rules_words.h"
#include "text/text.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

namespace voxlet::service {
namespace {

// The engine's word lists from the source tree, as the service reads them at start.
[[maybe_unused]] const bool k_words_loaded = [] {
    // This runs during static initialisation, before main and before any test body, so the lists
    // are in place whichever tests a filter selects. The lambda returns a bool so that a
    // namespace-scope constant can trigger it.
    auto words = load_rule_words(VOXLET_RULES_DIR);
    // No test is running yet that could report a failure, so the loader's message goes to stderr
    // and the process aborts rather than letting every case below fail for the same hidden cause.
    if (!words) {
        std::fprintf(stderr, "%s\n", words.error().c_str());
        std::abort();
    }
    // clean_with_rules and command_with_rules take no word lists as arguments; they work from what
    // is installed here. The lists are moved in, so words must not be read after this line.
    install_rule_words(std::move(*words));
    return true;
}();

// One row of the clean-up table. The two lists default to empty, so a row that needs neither stops
// after the expected text.
struct CleanCase {
    // Becomes the last part of the test's name, so it must be unique within the suite and made of
    // ASCII letters, digits and underscores; GoogleTest rejects spaces and accents here.
    const char* name;
    std::string transcript;
    std::string expected;
    // Spellings to enforce on whole words in any letter case: "joana" becomes "Joana" but "joanas"
    // is left alone. An entry also wins over the sentence capital, so "iphone is great" starts
    // with "iPhone".
    std::vector<std::string> vocabulary = {};
    // Pairs of spoken text and what to write instead. The longest match wins whatever the order of
    // the list: with "new york" listed before "new york city", the text still becomes "NYC". An
    // empty second half deletes the words.
    std::vector<Replacement> replacements = {};
};

// The fixture holds nothing because the cases share no set-up beyond the word lists installed at
// start-up.
class RulesClean : public ::testing::TestWithParam<CleanCase> { };

// Runs each row through both ways into the engine, the one-shot function and the stream, against
// the same expected text, so the two cannot drift apart unnoticed.
TEST_P(RulesClean, CleansTranscript)
{
    const auto& c = GetParam();
    // The members are filled by position: transcript, vocabulary, replacements, then the
    // application's name. That name is empty here, which app_kind maps to AppKind::Default, so
    // these rows describe ordinary prose with capitals and a closing period.
    CleanRequest req{c.transcript, c.vocabulary, c.replacements, "", 1000};
    EXPECT_EQ(clean_with_rules(req).value(), c.expected);

    // The stream's pieces put together are the same text.
    auto stream = make_rules_cleaner()->clean(req);
    std::string joined;
    // next() answers on two levels: the outer value says whether the engine failed, the inner one
    // whether there is another piece. An empty inner value is the normal end of the stream, hence
    // the double dereference when the text is taken.
    for (;;) {
        auto piece = stream->next();
        // ASSERT rather than EXPECT, because it leaves the test at once; carrying on would
        // dereference a result that holds an error.
        ASSERT_TRUE(piece);
        if (!*piece)
            break;
        joined += **piece;
    }
    EXPECT_EQ(joined, c.expected);
}

// A client sees a short text grow sentence by sentence; a long one comes in a bounded number of
// pieces (each piece costs the server a hand-off and a write), and both join to the whole text.
TEST(RulesStream, PiecesFollowSentencesAndStayFewForLongTexts)
{
    // Bounds are used instead of exact counts so that the way long texts are grouped can change
    // without breaking the test. Both ends are inclusive.
    struct Case {
        const char* name;
        std::string transcript;
        std::size_t min_pieces;
        std::size_t max_pieces;
    };
    std::string long_text;
    // Gives 500 sentences. With at most 33 pieces allowed, a piece has to carry about 15 sentences
    // on average, so sending one per sentence would fail.
    for (int i = 0; i < 500; ++i)
        long_text += "the quick brown fox jumps over the lazy dog period ";
    std::string unbroken;
    // No spoken or written sentence end occurs in this text, so the stream must find other places
    // to cut. At most 33 pieces for 5000 words means roughly 150 words or more in each on average.
    for (int i = 0; i < 5000; ++i)
        unbroken += "word" + std::to_string(i) + " ";
    // The short case has equal bounds: three sentences must give exactly three pieces. The long
    // ones need at least 20, which rules out holding back the whole text and sending it at once.
    const Case cases[] = {
        {"three short sentences", "one two period three four period five six period", 3, 3},
        {"a long dictation", long_text, 20, 33},
        {"5000 words without a sentence end", unbroken, 20, 33},
    };
    for (const auto& c : cases) {
        CleanRequest req{c.transcript, {}, {}, "", 1000};
        auto stream = make_rules_cleaner()->clean(req);
        std::string joined;
        std::size_t pieces = 0;
        for (;;) {
            auto piece = stream->next();
            ASSERT_TRUE(piece) << c.name;
            if (!*piece)
                break;
            joined += **piece;
            // Counted after the end check, so the empty value that closes the stream is not taken
            // for a piece.
            ++pieces;
        }
        // The long texts have no written-out expectation; the one-shot result stands in for it,
        // and RulesClean checks that function against literal text.
        EXPECT_EQ(joined, clean_with_rules(req).value()) << c.name;
        EXPECT_GE(pieces, c.min_pieces) << c.name;
        EXPECT_LE(pieces, c.max_pieces) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RulesClean,
    ::testing::Values(CleanCase{"empty", "   ", ""},
        CleanCase{"whitespace_and_capitals", "  hello   world  ", "Hello world."},
        CleanCase{"fillers_en", "um so uh I think er we should go", "So I think we should go."},
        CleanCase{"filler_with_commas", "well, um, yes", "Well, yes."},
        CleanCase{"fillers_pt", "hã eu acho que hum vamos", "Eu acho que vamos."},
        CleanCase{"pt_article_um_kept", "eu comprei um carro ontem e hum uma bicicleta",
            "Eu comprei um carro ontem e uma bicicleta."},
        CleanCase{"pt_article_um_accents", "um café e um pão", "Um café e um pão."},
        CleanCase{"en_um_still_a_filler", "um I think um the café is open", "I think the café is open."},
        CleanCase{"numbered_list_en", "shopping list colon number one milk number two eggs comma number three bread",
            "Shopping list:\n1. Milk\n2. Eggs\n3. Bread"},
        CleanCase{"numbered_list_pt", "tarefas número um ligar para o joão número dois enviar o relatório",
            "Tarefas\n1. Ligar para o joão\n2. Enviar o relatório"},
        CleanCase{"bulleted_list", "bring bullet point tent bullet point stove new line see you there",
            "Bring\n- Tent\n- Stove\nSee you there."},
        CleanCase{"number_one_alone_is_not_a_list", "she is the number one player", "She is the number one player."},
        CleanCase{"numbers_out_of_order_stay_words", "number two then number one", "Number two then number one."},
        CleanCase{"ellipsis_kept", "i was thinking... maybe not...", "I was thinking... maybe not..."},
        CleanCase{"pronoun_i", "i think i'm right and i'll go", "I think I'm right and I'll go."},
        CleanCase{"spoken_punctuation_en",
            "hello comma how are you question mark i am fine full stop great exclamation mark",
            "Hello, how are you? I am fine. Great!"},
        CleanCase{"colon_semicolon", "note colon buy milk semicolon eggs", "Note: buy milk; eggs."},
        CleanCase{"spoken_punctuation_pt", "olá vírgula tudo bem ponto de interrogação sim ponto final",
            "Olá, tudo bem? Sim."},
        CleanCase{"pt_exclamation_and_colon", "lista dois pontos pão ponto de exclamação", "Lista: pão!"},
        CleanCase{"new_line_en", "dear anna new line thanks for the note new paragraph bye",
            "Dear anna\nThanks for the note\n\nBye."},
        CleanCase{
            "new_line_pt", "querida ana nova linha obrigado novo parágrafo tchau", "Querida ana\nObrigado\n\nTchau."},
        CleanCase{"accented_capital", "é isso", "É isso."},
        CleanCase{"existing_punctuation_kept", "Hello, world. How are you?", "Hello, world. How are you?"},
        CleanCase{"no_double_marks", "done. period", "Done."},
        CleanCase{"comma_then_period", "wait comma period", "Wait."},
        CleanCase{"trailing_comma_becomes_period", "apples, pears,", "Apples, pears."},
        CleanCase{"vocabulary_spelling", "i met joana at acme corp today", "I met Joana at ACME Corp today.",
            {"Joana", "ACME Corp"}},
        CleanCase{"vocabulary_exact_at_sentence_start", "iphone is great", "iPhone is great.", {"iPhone"}},
        CleanCase{"vocabulary_whole_words_only", "joanas house", "Joanas house.", {"Joana"}},
        CleanCase{"vocabulary_pt_accents", "falei com JOÃO hoje", "Falei com João hoje.", {"João"}},
        CleanCase{"replacement_whole_word_case_insensitive", "BTW the btwn stays", "by the way the btwn stays.", {},
            {{"btw", "by the way"}}},
        CleanCase{"replacement_multiword_longest_first", "see you in new york city", "See you in NYC.", {},
            {{"new york", "NY"}, {"new york city", "NYC"}}},
        CleanCase{
            "replacement_to_empty_deletes", "this is like really good", "This is really good.", {}, {{"like", ""}}},
        CleanCase{"replacement_then_vocabulary", "ask the pm about it", "Ask the product manager about it.",
            {"Manager"}, {{"pm", "product manager"}}},
        CleanCase{"replacement_pt", "vc vem amanhã", "você vem amanhã.", {}, {{"vc", "você"}}}),
    [](const ::testing::TestParamInfo<CleanCase>& info) { return std::string(info.param.name); });

// The same transcript cleaned for each kind of application. The contexts are names as
// the desktop host reports them.
struct StyleCase {
    // Used as the test's name, under the same limits as the name in CleanCase.
    const char* name;
    std::string transcript;
    // A command line gets no added capital and no added period. A closing period that the
    // recogniser wrote is dropped, while one spoken as "period" stays. "dash la" becomes "-la"
    // here, and slashes and dots join into paths.
    std::string terminal;  // "kitty"
    // Like the terminal, but later sentences and list items do get capitals, as does the pronoun
    // "I". Paths are joined too; a single "dash" stays a word, while "dash dash amend" still
    // becomes "--amend".
    std::string editor;  // "code"
    // Prose with capitals, where one lone sentence loses its closing period: "Git status". With
    // two sentences or two lines the last one keeps it: "Running late. Start without me."
    std::string chat;  // "Slack"
    // Full prose, with a closing period. Spoken "slash", "dash" and "dot" stay words in this
    // column, as they do in chat.
    std::string other;  // "Firefox", and no context at all
};

// As with RulesClean, the fixture is only a type to hang the table on.
class RulesStyle : public ::testing::TestWithParam<StyleCase> { };

TEST_P(RulesStyle, ShapesTextForTheApplication)
{
    const auto& c = GetParam();
    // Pairs an application name with the column it should produce. Pointers avoid copying the
    // strings; they stay valid because the parameter outlives the test body. The last column is
    // checked twice, for an unlisted name and for no name, since both must behave alike.
    const std::pair<const char*, const std::string*> kinds[] = {
        {"kitty", &c.terminal}, {"code", &c.editor}, {"Slack", &c.chat}, {"Firefox", &c.other}, {"", &c.other}};
    for (const auto& [context, expected] : kinds) {
        CleanRequest req{c.transcript, {}, {}, context, 1000};
        // The application's name is added to the message because five checks share one test name
        // and a failure would not otherwise say which column was wrong.
        EXPECT_EQ(clean_with_rules(req).value(), *expected) << "context: " << context;
    }
}

// The rows follow one transcript through four columns. For "cd dot dot slash src", terminal and
// editor give "cd ../src", while the prose columns keep the words and gain a capital. "ls dash a
// dot config" splits the first two: the terminal writes "-a .config", the editor leaves the words.
// An article before the word keeps it a noun, as in "a dash of salt". A spoken colon is
// punctuation in every column, so "https:" appears even where the slashes stay words.
INSTANTIATE_TEST_SUITE_P(Cases, RulesStyle,
    ::testing::Values(StyleCase{"plain_command", "git status", "git status", "git status", "Git status", "Git status."},
        StyleCase{"recogniser_period_dropped", "Git status.", "Git status", "Git status", "Git status", "Git status."},
        StyleCase{"spoken_period_kept", "see you soon period", "see you soon.", "see you soon.", "See you soon.",
            "See you soon."},
        StyleCase{"question_kept", "are you coming question mark", "are you coming?", "are you coming?",
            "Are you coming?", "Are you coming?"},
        StyleCase{"two_sentences", "running late. start without me", "running late. start without me",
            "running late. Start without me", "Running late. Start without me.", "Running late. Start without me."},
        StyleCase{
            "trailing_comma", "apples, pears,", "apples, pears", "apples, pears", "Apples, pears", "Apples, pears."},
        StyleCase{"pronoun_i", "i think i am right", "i think i am right", "I think I am right", "I think I am right",
            "I think I am right."},
        StyleCase{"options_and_root_path", "ls dash la slash tmp", "ls -la /tmp", "ls dash la /tmp",
            "Ls dash la slash tmp", "Ls dash la slash tmp."},
        StyleCase{"absolute_path", "cd slash etc slash nginx", "cd /etc/nginx", "cd /etc/nginx",
            "Cd slash etc slash nginx", "Cd slash etc slash nginx."},
        StyleCase{"relative_path_and_file", "vim src slash main dot cpp", "vim src/main.cpp", "vim src/main.cpp",
            "Vim src slash main dot cpp", "Vim src slash main dot cpp."},
        StyleCase{"long_option", "git commit dash dash amend", "git commit --amend", "git commit --amend",
            "Git commit dash dash amend", "Git commit dash dash amend."},
        StyleCase{"parent_folder", "cd dot dot slash src", "cd ../src", "cd ../src", "Cd dot dot slash src",
            "Cd dot dot slash src."},
        StyleCase{"leading_dot", "dot slash configure", "./configure", "./configure", "Dot slash configure",
            "Dot slash configure."},
        StyleCase{"option_then_hidden_file", "ls dash a dot config", "ls -a .config", "ls dash a dot config",
            "Ls dash a dot config", "Ls dash a dot config."},
        StyleCase{"slash_at_the_end", "cd slash", "cd /", "cd /", "Cd slash", "Cd slash."},
        StyleCase{"words_either_side", "read and slash or write", "read and/or write", "read and/or write",
            "Read and slash or write", "Read and slash or write."},
        // In prose "dash" is the word or a pause: only a terminal takes it as an option.
        StyleCase{"dash_in_prose", "it works dash mostly", "it works -mostly", "it works dash mostly",
            "It works dash mostly", "It works dash mostly."},
        StyleCase{"nouns_after_an_article", "add a dash of salt on the dot", "add a dash of salt on the dot",
            "add a dash of salt on the dot", "Add a dash of salt on the dot", "Add a dash of salt on the dot."},
        StyleCase{"two_lines", "git status new line git log", "git status\ngit log", "git status\ngit log",
            "Git status\nGit log.", "Git status\nGit log."},
        StyleCase{"address", "open https colon slash slash example dot com", "open https://example.com",
            "open https://example.com", "Open https: slash slash example dot com",
            "Open https: slash slash example dot com."},
        StyleCase{"list_unchanged", "bring bullet point tent bullet point stove", "bring\n- tent\n- stove",
            "bring\n- Tent\n- Stove", "Bring\n- Tent\n- Stove", "Bring\n- Tent\n- Stove"},
        StyleCase{
            "pause_kept", "maybe later...", "maybe later...", "maybe later...", "Maybe later...", "Maybe later..."}),
    [](const ::testing::TestParamInfo<StyleCase>& info) { return std::string(info.param.name); });

// Names as the host reports them: a desktop entry's name, else an executable's.
TEST(AppKinds, WholeNamesInAnyCase)
{
    // Matching part of a name would be costly: a program wrongly taken for a terminal would have
    // "it works dash mostly" written as "it works -mostly". The window title row contains two
    // listed names and must still give Default.
    const std::pair<const char*, AppKind> cases[] = {
        {"gnome-terminal-server", AppKind::Terminal},
        {"Terminal", AppKind::Terminal},
        {"Konsole", AppKind::Terminal},
        {"KITTY", AppKind::Terminal},
        {"Alacritty", AppKind::Terminal},
        {"xterm", AppKind::Terminal},
        {"Code", AppKind::Editor},
        {"Visual Studio Code", AppKind::Editor},
        {"emacs", AppKind::Editor},
        {"slack", AppKind::Chat},
        {"Telegram Desktop", AppKind::Chat},
        {"signal-desktop", AppKind::Chat},
        {"Element", AppKind::Chat},
        {"Firefox", AppKind::Default},
        {"Text Editor", AppKind::Default},  // prose as often as code
        {"~/code - kitty", AppKind::Default},  // a window title: not a whole listed name
        {"", AppKind::Default},
    };
    for (const auto& [name, kind] : cases)
        EXPECT_EQ(app_kind(name), kind) << name;
}

// One row of the command table: a spoken instruction, the text it acts on and the outcome.
struct CommandCase {
    const char* name;
    std::string transcript;
    std::string current;
    // False means the rules do not carry the instruction out. That is an ordinary answer and not
    // an error, so it comes back inside a successful result.
    bool command;
    // The whole text after the edit, not just the changed part. It may be empty for a command that
    // was carried out, as with "clear", so emptiness does not signal a refusal.
    std::string result;
};

// No state here either; each row is one independent call.
class RulesCommand : public ::testing::TestWithParam<CommandCase> { };

TEST_P(RulesCommand, AppliesInstruction)
{
    const auto& c = GetParam();
    // The instruction comes first and the text second. Both are strings, so swapping them would
    // still compile and would treat the user's text as the instruction.
    auto r = command_with_rules(c.transcript, c.current).value();
    EXPECT_EQ(r.command, c.command);
    // For a declined instruction the expected result is just a placeholder in this table.
    // RulesLimits checks separately that it is empty.
    if (c.command) {
        EXPECT_EQ(r.result, c.result);
    }
}

// Edits tidy what they leave behind. Deleting the last word of "Send it to Bob tomorrow." keeps
// the closing period: "Send it to Bob." Replacement takes every whole-word match in any case,
// writes the new words as given, and declines if there is no match. A list is cut at commas and
// the final "and" or "e", or else at sentence ends; its items gain a capital and lose their
// closing mark.
INSTANTIATE_TEST_SUITE_P(Cases, RulesCommand,
    ::testing::Values(CommandCase{"uppercase", "Make it uppercase.", "hello world", true, "HELLO WORLD"},
        CommandCase{"uppercase_accents", "make it all caps", "olá você", true, "OLÁ VOCÊ"},
        CommandCase{"lowercase", "turn it into lowercase", "Hello WORLD", true, "hello world"},
        CommandCase{"uppercase_pt", "Coloca tudo em maiúsculas", "bom dia", true, "BOM DIA"},
        CommandCase{"lowercase_pt", "muda para minúsculas", "BOM DIA", true, "bom dia"},
        CommandCase{"delete_last_word", "delete the last word", "Send it to Bob tomorrow.", true, "Send it to Bob."},
        CommandCase{"delete_last_word_pt", "apaga a última palavra", "Vamos ao cinema hoje", true, "Vamos ao cinema"},
        CommandCase{
            "delete_last_sentence", "delete the last sentence", "One. Two three. Four?", true, "One. Two three."},
        CommandCase{"delete_only_sentence", "remove the last sentence", "Just this.", true, ""},
        CommandCase{"delete_last_sentence_pt", "apague a última frase", "Oi. Tudo bem?", true, "Oi."},
        CommandCase{"clear", "clear", "anything at all", true, ""},
        CommandCase{"clear_pt", "limpa tudo", "qualquer coisa", true, ""},
        CommandCase{"replace", "replace Tuesday with Wednesday", "See you tuesday, Tuesday!", true,
            "See you Wednesday, Wednesday!"},
        CommandCase{"replace_whole_words", "change cat to dog", "the cat sat on a catalogue", true,
            "the dog sat on a catalogue"},
        CommandCase{"replace_pt", "troca sexta por sábado", "Até sexta", true, "Até sábado"},
        // Quotes of every kind a recogniser or a keyboard writes mark the words, not part of them.
        CommandCase{"replace_curly_quoted", "replace “friday” with monday", "See you Friday.", true, "See you monday."},
        CommandCase{"replace_single_curly_quoted", "replace ‘friday’ with ‘monday’", "friday", true, "monday"},
        CommandCase{"replace_guillemets", "troca «sexta» por sábado", "Até sexta", true, "Até sábado"},
        CommandCase{"list_from_commas", "Turn it into a list.", "Milk, eggs and fresh bread.", true,
            "- Milk\n- Eggs\n- Fresh bread"},
        CommandCase{"numbered_list_from_sentences", "make it a numbered list", "Call Ana. Send the report? Book it",
            true, "1. Call Ana\n2. Send the report\n3. Book it"},
        CommandCase{"list_pt", "transforma em lista numerada", "leite, ovos e pão", true, "1. Leite\n2. Ovos\n3. Pão"},
        CommandCase{"replace_missing_word", "replace zebra with horse", "no such animal", false, ""},
        CommandCase{"needs_a_model", "make it more formal", "hey dude", false, ""},
        CommandCase{"translate_needs_a_model", "translate to Portuguese", "good morning", false, ""},
        CommandCase{"undo_is_not_ours", "undo", "text", false, ""}),
    [](const ::testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

// Case changes and whole-word replacement in the scripts the console offers.
TEST(RulesScripts, CaseAndWordsFollowUnicode)
{
    // The rows need case mapping that knows each script. "straße" has six letters and its capitals
    // "STRASSE" seven, so a letter-for-letter conversion cannot pass. "мировой" must not match
    // "мир", which fails if word boundaries are judged by ASCII letters alone.
    struct Case {
        const char* script;
        std::string transcript;
        std::string current;
        std::string result;
    } cases[] = {
        {"cyrillic_latin_lower", "make it lowercase", "ПРИВЕТ МИР ŁÓDŹ ÉCOLE", "привет мир łódź école"},
        {"polish_german_upper", "make it uppercase", "łódź straße", "ŁÓDŹ STRASSE"},
        {"ukrainian_upper", "make it uppercase", "їжак ґанок", "ЇЖАК ҐАНОК"},
        {"greek_lower", "make it lowercase", "ΑΘΗΝΑ", "αθηνα"},
        {"portuguese_upper", "coloca em maiúsculas", "ação", "AÇÃO"},
        {"russian_replace_any_case", "replace МИР with дом", "привет мир, Мир", "привет дом, дом"},
        {"russian_whole_words_only", "replace мир with дом", "мировой мир", "мировой дом"},
        {"polish_replace", "replace łódź with Kraków", "Jadę do ŁÓDŹ jutro", "Jadę do Kraków jutro"},
    };
    // The rows share one test, so each check adds the script's name; EXPECT lets the remaining
    // scripts run after a failure.
    for (const auto& c : cases) {
        auto r = command_with_rules(c.transcript, c.current).value();
        EXPECT_TRUE(r.command) << c.script;
        EXPECT_EQ(r.result, c.result) << c.script;
    }
    // Sentences in other scripts start with a capital too, and vocabulary matches any case.
    CleanRequest req{"привет мир", {"Мир"}, {}, "", 1000};
    // The two capitals have different causes: "Привет" gets its own from the start of the
    // sentence, "Мир" from the vocabulary entry.
    EXPECT_EQ(clean_with_rules(req).value(), "Привет Мир.");
}

// Long and repetitive transcripts once crashed the service: the command
// patterns recursed once per character. They are now declined or carried out
// like any other, and clean-up stays linear.
TEST(RulesLimits, LongRepetitiveInputsAreDeclinedOrApplied)
{
    // Builds the long inputs at run time. With "a " and 30000 it gives 60,000 bytes.
    auto repeat = [](const std::string& s, std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i)
            out += s;
        return out;
    };
    // The long_but_allowed row shows that length alone is no reason to decline at this size: the
    // instruction is 8 + 1800 + 6 = 1814 bytes. Its search phrase is 900 words, which match the
    // text once as a whole, so "a a … a c" becomes "b c".
    struct Case {
        const char* name;
        std::string transcript;
        std::string current;
        bool command;
        std::string result;
    } cases[] = {
        {"replace_60kb", "replace " + repeat("a ", 30000) + "with b", "a a", false, ""},
        {"uppercase_after_60kb_of_please", repeat("please ", 9000) + "make it uppercase", "x", false, ""},
        {"long_but_allowed", "replace " + repeat("a ", 900) + "with b", repeat("a ", 900) + "c", true, "b c"},
        {"replace_word_with_phrase", "please replace b with c d", "a b", true, "a c d"},
        {"no_command_in_noise", repeat("make it ", 200), "x", false, ""},
    };
    for (const auto& c : cases) {
        auto r = command_with_rules(c.transcript, c.current).value();
        EXPECT_EQ(r.command, c.command) << c.name;
        // Unlike RulesCommand, this also compares the result of declined instructions, which must
        // be empty.
        EXPECT_EQ(r.result, c.result) << c.name;
    }
    // A long repetitive transcript with many list entries cleans like a short one.
    std::vector<std::string> vocabulary;
    // Entries from "Hello0" to "Hello4999" all begin like the transcript's most frequent word, yet
    // none equals it. They are near misses at every position, the expensive case for a naive
    // search.
    for (int i = 0; i < 5000; ++i)
        vocabulary.push_back("Hello" + std::to_string(i));
    // The transcript is 15 × 20,000 = 300,000 bytes and mixes a filler, a replacement and spoken
    // punctuation, so each stage has work to do throughout.
    CleanRequest req{repeat("um hello comma ", 20000), vocabulary, {{"hello", "hi"}}, "", 1000};
    // The start is enough to show the stages together: "um" is gone, "hello" became "hi" and
    // "comma" was attached as a mark. The first "hi" stays lower case because replaced text is not
    // capitalised.
    EXPECT_TRUE(clean_with_rules(req).value().starts_with("hi, hi, hi,"));
}

// An answer may be at most a few times the text it is made from: a replacement
// that would blow a text up is refused before the large answer is built, and one
// within the rule still works.
TEST(RulesLimits, AnswersStayWithinAFixedMultipleOfTheirText)
{
    auto repeat = [](const std::string& s, std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i)
            out += s;
        return out;
    };
    // Makes an instruction of 15 + 1980 = 1995 bytes. It is still taken as a command, so the
    // refusal below comes from the size of the answer and not from the instruction.
    const std::string big(1980, 'X');
    // A text of 100,000 bytes with 50,000 matches. Putting 1980 bytes in place of each would give
    // about 99 MB, against a limit of 400,000 bytes.
    const std::string current = repeat("a ", 50000);
    auto refused = command_with_rules("replace a with " + big, current);
    // Too large an answer is an error, unlike an instruction that the rules merely do not know.
    // The assertion must come first, since error() is meaningful only on a failed result.
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, EngineFailure::TooLarge);
    EXPECT_NE(refused.error().message.find("4 times"), std::string::npos) << refused.error().message;

    // Each "a" grows by two bytes, so 100,000 becomes 200,000: twice the text and within the
    // limit.
    auto within = command_with_rules("replace a with abc", current);
    ASSERT_TRUE(within);
    EXPECT_TRUE(within->command);
    EXPECT_EQ(within->result.size(), current.size() + 2 * 50000);

    // The same rule for clean-up: 400,000 words of one letter, each replaced by 200, would turn
    // 800,000 bytes into about 80 MB.
    CleanRequest blown{repeat("a ", 400000), {}, {{"a", std::string(200, 'b')}}, "", 1000};
    auto cleaned = clean_with_rules(blown);
    ASSERT_FALSE(cleaned);
    EXPECT_EQ(cleaned.error().kind, EngineFailure::TooLarge);
    // The streaming engine says the same through its first piece.
    auto first = make_rules_cleaner()->clean(blown)->next();
    // The refusal arrives in place of the first piece, so a reader of the stream gets no part of a
    // text that is then abandoned.
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().kind, EngineFailure::TooLarge);

    // A short text may grow more than four times: the rule leaves room for it.
    CleanRequest short_text{"brb", {}, {{"brb", "be right back, I am getting a coffee"}}, "", 1000};
    // Three bytes become 37 with the added period, about twelve times as many. A bare factor of
    // four would allow 12 bytes and refuse ordinary abbreviations.
    EXPECT_EQ(clean_with_rules(short_text).value(), "be right back, I am getting a coffee.");
}

}  // namespace
}  // namespace voxlet::service

namespace voxlet::service {
namespace {

// The one UTF-8 check (ICU's decoder): what may be stored, and what an answer keeps of bad bytes.
TEST(Utf8, WellFormedTextOnly)
{
    // Two questions are asked of the same bytes, and the nul row shows they differ: a nul is
    // well-formed UTF-8, so it is kept, but it may not be stored.
    const struct {
        const char* name;
        // A std::string, so that it can hold a nul. That row passes the length 3 explicitly,
        // because building from the literal alone would stop after "a".
        std::string bytes;
        bool storable;
        // Malformed bytes are dropped without a replacement character, and their neighbours
        // survive. In the last row the unfinished E2 82 goes, but the E2 that follows starts a
        // complete euro sign and must not be swallowed with it.
        std::string kept;
    } cases[] = {
        {"ascii", "hello", true, "hello"},
        {"accents and emoji", "olá \xF0\x9F\x98\x80", true, "olá \xF0\x9F\x98\x80"},
        {"nul", std::string("a\0b", 3), false, std::string("a\0b", 3)},
        {"stray continuation", "a\x80z", false, "az"},
        {"overlong slash", "a\xC0\xAFz", false, "az"},
        {"surrogate", "a\xED\xA0\x80z", false, "az"},
        {"past U+10FFFF", "a\xF4\x90\x80\x80z", false, "az"},
        {"cut at the end", "a\xE2\x82", false, "a"},
        {"cut before a good one", "\xE2\x82\xE2\x82\xAC", false, "\xE2\x82\xAC"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::is_storable_text(c.bytes), c.storable) << c.name;
        EXPECT_EQ(text::valid_utf8(c.bytes), c.kept) << c.name;
    }
}

}  // namespace
}  // namespace voxlet::service

namespace voxlet::service {
namespace {

// The word lists are read at start; a folder that lacks one, or a list that is
// wrong, stops the service with a message naming the file.
TEST(RuleWords, BadListsAreRefusedWithTheirFile)
{
    namespace fs = std::filesystem;
    const fs::path source = VOXLET_RULES_DIR;
    // The process id keeps test processes running at the same time from spoiling each other's copy
    // of the lists.
    auto folder = fs::temp_directory_path() / ("voxlet-rules-" + std::to_string(::getpid()));
    struct Case {
        const char* name;
        // Damages the copy it is given, never the source folder. An empty function leaves the
        // lists as shipped.
        std::function<void(const fs::path&)> spoil;
        // A part of the expected error text. Empty means that loading must succeed.
        std::string message;
    };
    // How a file is opened decides the damage: a plain ofstream empties it first, so the new lines
    // are its whole content, while std::ios::app leaves the good lines and adds a bad one. The
    // streams are temporaries, closed at the end of their statement, so the text is on disk before
    // loading.
    const Case cases[] = {
        {"as shipped", [](const fs::path&) {}, ""},
        {"missing file", [](const fs::path& f) { fs::remove(f / "fillers-pt.txt"); }, "cannot read"},
        {"nine numbers", [](const fs::path& f) { std::ofstream(f / "numbers-en.txt") << "one\ntwo\n"; },
            "needs the 10 number words"},
        {"unknown command name",
            [](const fs::path& f) { std::ofstream(f / "commands.txt", std::ios::app) << "undo_verb = undo\n"; },
            "unknown name undo_verb"},
        {"line without =", [](const fs::path& f) { std::ofstream(f / "commands.txt", std::ios::app) << "undo\n"; },
            "expected NAME = choice|choice"},
        {"command missing", [](const fs::path& f) { std::ofstream(f / "commands.txt") << "edit_verb = make\n"; },
            "is missing"},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh copy. Without the removal the damage would carry over, and
        // fs::copy would throw on files that already exist, since no overwrite option is given.
        fs::remove_all(folder);
        fs::copy(source, folder);
        c.spoil(folder);
        // The loaded lists are only inspected and never installed, so the words used by the other
        // tests stay as they were set at start-up.
        auto words = load_rule_words(folder);
        if (c.message.empty()) {
            ASSERT_TRUE(words) << words.error();
            // Samples that show the files were read into the right places: a Portuguese filler, a
            // number word and a command. Numbers are stored from index 0, so index 2 is "três"; a
            // command keeps its choices as one string joined by bars.
            EXPECT_NE(std::ranges::find(words->fillers, "hã"), words->fillers.end());
            EXPECT_EQ(words->numbers_pt.at(2), "três");
            EXPECT_EQ(words->command("replace_joiner_pt"), "por|para|pra");
        } else {
            ASSERT_FALSE(words) << c.name;
            EXPECT_NE(words.error().find(c.message), std::string::npos) << c.name << ": " << words.error();
            // The message must also contain the folder's path, so that whoever starts the service
            // can tell which set of lists was read.
            EXPECT_NE(words.error().find(folder.string()), std::string::npos) << c.name << ": " << words.error();
        }
    }
    fs::remove_all(folder);
}

}  // namespace
}  // namespace voxlet::service
