// Spoken commands through the real binary's offline recogniser and its command
// grammar: a command the language model mishears comes out as the command, and
// real read sentences and everyday dictation never come out as one. The
// commands are spoken by flite (no Debian package has people saying them).
#include "service_process.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <regex>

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
// with the word list the speech bench gives them.
TEST_F(SpokenCommands, AMisheardCommandIsHeardAsTheCommand)
{
    const std::string vocabulary = "Dashwood\nSmith";
    for (const auto& [voice, said] : {std::pair{"awb", "make it upper case"}, std::pair{"rms", "capitalize it"},
             std::pair{"slt", "delete the last word"}, std::pair{"kal16", "replace dashwood with smith"}}) {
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

}  // namespace
}  // namespace voxlet::test
