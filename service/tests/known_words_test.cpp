// /api/known-words through the real binary: which of the asked words the English word list
// holds (in any case, answered as asked), its bounds, and a clear answer when no list is there.
#include "service_process.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

namespace voxlet::test {
namespace {

using nlohmann::json;

struct Answer {
    int status = 0;
    json body;
};

Answer ask(const ServiceProcess& service, const std::string& body)
{
    httplib::Client c("127.0.0.1", service.port());
    c.set_read_timeout(30, 0);
    auto r = c.Post("/api/known-words", body, "application/json");
    if (!r)
        return {};
    return {r->status, json::parse(r->body, nullptr, false)};
}

std::string words_body(const std::vector<std::string>& words) { return json{{"words", words}}.dump(); }

class KnownWordsList : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = make_temp_dir("known-words");
        // A word list as wamerican writes it: one word a line, names capitalised, possessives too.
        write_file(s_dir / "words", "Boston\nBoston's\ndisposed\nill\nsaid\nd\xc3\xa9j\xc3\xa0\n");
        s_service = ServiceProcess::start({"--known-words-file", (s_dir / "words").string()}, {});
    }
    static void TearDownTestSuite()
    {
        s_service.reset();
        std::error_code ec;
        std::filesystem::remove_all(s_dir, ec);
    }
    void SetUp() override { ASSERT_TRUE(s_service) << "the service did not start"; }

    static inline std::filesystem::path s_dir;
    static inline std::unique_ptr<ServiceProcess> s_service;
};

TEST_F(KnownWordsList, AnswersTheWordsItHoldsInAnyCaseAsTheyWereAsked)
{
    auto a = ask(*s_service,
        words_body(
            {"ill", "Said", "DISPOSED", "Dashwood", "kubernetes", "boston", "Boston's", "D\xc3\xa9j\xc3\xa0", ""}));
    ASSERT_EQ(a.status, 200) << a.body.dump();
    EXPECT_EQ(a.body, (json{{"known", {"ill", "Said", "DISPOSED", "boston", "Boston's", "D\xc3\xa9j\xc3\xa0"}}}));
    EXPECT_EQ(ask(*s_service, words_body({})).body, (json{{"known", json::array()}}));
}

TEST_F(KnownWordsList, RefusesWhatIsNoListOfWordsOrTooMany)
{
    const struct {
        std::string body;
        int status;
        std::string says;
    } cases[] = {
        {"not json", 400, ""},
        {"[\"ill\"]", 400, ""},
        {R"({"words": "ill"})", 400, "list of strings"},
        {R"({"words": ["ill", 7]})", 400, "list of strings"},
        {words_body(std::vector<std::string>(257, "ill")), 400, "at most 256 words"},
        {words_body(std::vector<std::string>(200, std::string(200, 'a'))), 413, ""},
    };
    for (const auto& c : cases) {
        auto a = ask(*s_service, c.body);
        EXPECT_EQ(a.status, c.status) << c.body.substr(0, 40);
        ASSERT_TRUE(a.body.is_object() && a.body.contains("error")) << a.body.dump();
        EXPECT_NE(a.body["error"].get<std::string>().find(c.says), std::string::npos) << a.body.dump();
    }
    // The most words allowed still get their answer.
    EXPECT_EQ(ask(*s_service, words_body(std::vector<std::string>(256, "ill"))).status, 200);
}

TEST(KnownWords, WithoutAListTheServiceRunsAndSaysSo)
{
    auto service = ServiceProcess::start({"--known-words-file", "/nonexistent/american-english"}, {});
    ASSERT_TRUE(service) << "the service did not start";
    auto a = ask(*service, words_body({"said"}));
    EXPECT_EQ(a.status, 503);
    EXPECT_NE(a.body.value("error", "").find("wamerican"), std::string::npos) << a.body.dump();
}

// The list a Debian system has once wamerican is installed (scripts/install-deps.sh, and the
// package's Depends): the ordinary words a correction brings in are there, a name is not.
TEST(KnownWords, TheSystemsListKnowsOrdinaryWords)
{
    ASSERT_TRUE(std::filesystem::exists("/usr/share/dict/american-english")) << "install wamerican";
    auto service = ServiceProcess::start({}, {});
    ASSERT_TRUE(service) << "the service did not start";
    auto a = ask(*service, words_body({"ill", "disposed", "said", "Dashwood", "Kubernetes"}));
    ASSERT_EQ(a.status, 200) << a.body.dump();
    EXPECT_EQ(a.body, (json{{"known", {"ill", "disposed", "said"}}}));
}

}  // namespace
}  // namespace voxlet::test
