// Spoken commands through the real binary's offline recogniser and its command
// grammar: a command the language model mishears comes out as the command, and
// real read sentences and everyday dictation never come out as one. The
// commands are spoken by flite (no Debian package has people saying them).
#include "audio/wav.h"
#include "service_process.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <regex>
#include <tuple>

namespace voxlet::test {
namespace {

using nlohmann::json;

const char* k_testdata = "/usr/share/pocketsphinx/test/data";

class SpokenCommands : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = make_temp_dir("spoken");
        s_service = ServiceProcess::start({"--sphinx-workers", "1"}, {});
    }

    static void TearDownTestSuite()
    {
        s_service.reset();
        std::error_code ec;
        std::filesystem::remove_all(s_dir, ec);
    }

    void SetUp() override { ASSERT_TRUE(s_service) << "the service did not start"; }

    // `said` in one of flite's voices, as a WAV file's bytes.
    static std::string spoken(const std::string& voice, const std::string& said)
    {
        const auto wav = s_dir / (voice + "-" + std::to_string(std::hash<std::string>{}(said)) + ".wav");
        const auto cmd = "flite -voice " + voice + " -t '" + said + "' -o '" + wav.string() + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return read_file(wav);
    }

    static std::string transcribe(const std::string& wav, const std::string& vocabulary = "")
    {
        httplib::Client c("127.0.0.1", s_service->port());
        c.set_read_timeout(60, 0);
        httplib::MultipartFormDataItems items{{"audio", wav, "recording", "audio/wav"}};
        if (!vocabulary.empty())
            items.push_back({"vocabulary", vocabulary, "", ""});
        auto r = c.Post("/api/transcribe", items);
        EXPECT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
        return r ? json::parse(r->body, nullptr, false).value("text", "") : std::string("(no answer)");
    }

    // Whether the console would act on this transcript as an instruction: "undo"
    // and "save the word X" it handles itself, the rest the service's commands take.
    static bool acted_on(const std::string& transcript)
    {
        static const std::regex undo(R"(^\s*undo\b)", std::regex::icase);
        static const std::regex save(R"(^\s*(save|add)\s+((the|a)\s+)?word\s+.+$)", std::regex::icase);
        if (std::regex_search(transcript, undo) || std::regex_search(transcript, save))
            return true;
        httplib::Client c("127.0.0.1", s_service->port());
        auto r = c.Post("/api/command",
            json{{"transcript", transcript}, {"current", "Hello Dashwood. It is late."}}.dump(), "application/json");
        EXPECT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
        return r && json::parse(r->body, nullptr, false).value("command", false);
    }

    static inline std::filesystem::path s_dir;
    static inline std::unique_ptr<ServiceProcess> s_service;
};

// Each of these the language model alone hears wrong ("make it up a case",
// "capitalize sit", "to leave the last word", "replace bash would would smith"),
// with the word list the speech bench gives them. The last two ("make it apart
// case", "the weight the last word") are too far in phones to be taken on
// those alone; the grammar's path fitting the audio better takes them.
TEST_F(SpokenCommands, AMisheardCommandIsHeardAsTheCommand)
{
    const std::string vocabulary = "Dashwood\nSmith";
    for (const auto& [voice, said] : {std::pair{"awb", "make it upper case"}, std::pair{"rms", "capitalize it"},
             std::pair{"slt", "delete the last word"}, std::pair{"kal16", "replace dashwood with smith"},
             std::pair{"slt", "make it upper case"}, std::pair{"kal16", "delete the last word"}}) {
        const auto heard = transcribe(spoken(voice, said), vocabulary);
        EXPECT_EQ(heard, said) << voice;
        EXPECT_TRUE(acted_on(heard)) << heard;
    }
}

TEST_F(SpokenCommands, SentencesAndShortDictationStayDictation)
{
    std::vector<std::pair<std::string, std::string>> takes;  // what, the WAV
    for (const char* id : {"0870", "0880", "0890", "0920", "0930"})
        takes.emplace_back(
            id, read_file(std::string(k_testdata) + "/librivox/sense_and_sensibility_01_austen_64kb-" + id + ".wav"));
    for (const char* id : {"001", "002", "003", "004", "005"})
        takes.emplace_back(std::string("cards ") + id, read_file(std::string(k_testdata) + "/cards/" + id + ".wav"));
    // What the grammar alone turned into commands: "clear it", "replace send to report",
    // "change you to tomorrow", "clear", "set in caps".
    for (const char* voice : {"kal16", "awb", "rms", "slt"})
        for (const char* said : {"clearly", "please send the report", "see you tomorrow", "sure", "thanks"})
            takes.emplace_back(std::string(voice) + ": " + said, spoken(voice, said));
    for (const auto& [what, wav] : takes) {
        const auto heard = transcribe(wav);
        EXPECT_FALSE(acted_on(heard)) << what << " came out as " << heard;
    }
}

// The phrases a caller knows a take holds: the card game's recordings heard
// through the cards, up to three in a row, and goforward through its moves.
// The general language model alone hears "four of clubs" as "for of clubs".
class ExpectedPhrases : public SpokenCommands {
protected:
    struct Answer {
        int status = 0;
        std::string text, error;
    };

    static Answer post(const std::string& wav, const std::string& phrases, const std::string& in_a_row = "")
    {
        httplib::Client c("127.0.0.1", s_service->port());
        c.set_read_timeout(60, 0);
        httplib::MultipartFormDataItems items{{"audio", wav, "recording", "audio/wav"}, {"phrases", phrases, "", ""}};
        if (!in_a_row.empty())
            items.push_back({"phrasesInARow", in_a_row, "", ""});
        auto r = c.Post("/api/transcribe", items);
        if (!r)
            return {};
        auto body = json::parse(r->body, nullptr, false);
        return {r->status, body.value("text", ""), body.value("error", "")};
    }

    static std::string cards()
    {
        std::string out;
        for (const char* rank :
            {"ace", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten", "jack", "queen", "king"}) {
            out += std::string(rank) + "\n";
            for (const char* suit : {"clubs", "hearts", "diamonds", "spades"})
                out += std::string(rank) + " of " + suit + "\n";
        }
        return out;
    }
};

TEST_F(ExpectedPhrases, TheCardsAreHeardThroughTheirPhrases)
{
    const std::pair<const char*, const char*> takes[] = {{"001", "ten of clubs"}, {"002", "four queen of clubs"},
        {"003", "seven of clubs"}, {"004", "five five"}, {"005", "eight of spades four of clubs seven of hearts"}};
    for (const auto& [id, said] : takes) {
        const auto answer = post(read_file(std::string(k_testdata) + "/cards/" + id + ".wav"), cards(), "3");
        EXPECT_EQ(answer.status, 200) << answer.error;
        EXPECT_EQ(answer.text, said) << id;
    }
    // Phrases written any case, with blank lines and words the dictionary lacks (sounded out).
    const auto raw = read_file(std::string(k_testdata) + "/goforward.raw");
    std::vector<std::int16_t> samples(raw.size() / 2);
    std::memcpy(samples.data(), raw.data(), samples.size() * 2);
    const auto answer = post(service::encode_wav(samples, 16000),
        "Go backward two meters\n\ngo Forward ten meters\n"
        "go dashwoodward ten meters\n");
    EXPECT_EQ(answer.status, 200) << answer.error;
    EXPECT_EQ(answer.text, "go forward ten meters");
}

TEST_F(ExpectedPhrases, PhrasesBeyondTheRulesAreRefusedNamingTheRule)
{
    std::string many;
    for (int i = 0; i < 501; ++i)
        many += "phrase " + std::string(static_cast<std::size_t>(i / 26 + 1), static_cast<char>('a' + i % 26)) + "\n";
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"ten of clubs", "0", "`phrasesInARow` must be a whole number from 1 to 5."},
        {"ten of clubs", "6", "`phrasesInARow` must be a whole number from 1 to 5."},
        {"ten of clubs", "two", "`phrasesInARow` must be a whole number from 1 to 5."},
        {"", "2", "`phrasesInARow` needs `phrases`."},
        {"ten of <clubs>", "", "`phrases` are words of the letters a to z and apostrophes, one phrase a line."},
        {"public <x> = ten;", "", "`phrases` are words of the letters a to z and apostrophes, one phrase a line."},
        {"one two three four five six seven eight nine ten eleven twelve thirteen", "",
            "`phrases` have at most 12 words each."},
        {std::string(41, 'a'), "", "`phrases` words are at most 40 letters."},
        {"ten ''", "", "`phrases` words must have a letter; \"''\" has none."},
        {many, "", "`phrases` has more than 500 phrases."},
    };
    const auto wav = read_file(std::string(k_testdata) + "/cards/001.wav");
    for (const auto& [phrases, in_a_row, error] : cases) {
        const auto answer = post(wav, phrases, in_a_row);
        EXPECT_EQ(answer.status, 400) << phrases.substr(0, 40) << " / " << in_a_row;
        EXPECT_EQ(answer.error, error);
    }
}

}  // namespace
}  // namespace voxlet::test
