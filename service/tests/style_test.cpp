// The user's style choices over real HTTP on the local service: a clean-up's `style`
// puts applications into kinds and changes a kind's rules, a bad one is refused with
// the field named, GET /api/style answers the built-in table, and the stored round
// keeps the application it was dictated into.
#include "service_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>

namespace voxlet::test {
namespace {

using nlohmann::json;

class LocalStyle : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_data = make_temp_dir("style-data");
        s_service = ServiceProcess::start({"--data-dir", s_data.string()}, {});
    }
    static void TearDownTestSuite()
    {
        s_service.reset();
        std::filesystem::remove_all(s_data);
    }
    void SetUp() override { ASSERT_TRUE(s_service) << "the service did not start"; }

    static RawResponse post(const std::string& path, const json& body)
    {
        return raw_exchange(s_service->port(), json_post(path, body.dump()));
    }
    static RawResponse get(const std::string& path)
    {
        return raw_exchange(
            s_service->port(), "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    }

    static inline std::filesystem::path s_data;
    static inline std::unique_ptr<ServiceProcess> s_service;
};

TEST_F(LocalStyle, StyleMovesApplicationsAndChangesRules)
{
    struct Case {
        const char* name;
        const char* context;
        json style;  // null: no `style` field
        const char* transcript;
        const char* expected;
    } cases[] = {
        {"a chat's single sentence, built in", "Slack", nullptr, "see you tomorrow", "See you tomorrow"},
        {"chat with the period always", "Slack", {{"chat", {{"period", "always"}}}}, "see you tomorrow",
            "See you tomorrow."},
        {"an unknown program is ordinary text", "foot", nullptr, "ls dash la slash tmp", "Ls dash la slash tmp."},
        {"the program added to the terminals", "foot", {{"terminal", {{"apps", {"foot"}}}}}, "ls dash la slash tmp",
            "ls -la /tmp"},
        {"names match in any case", "FOOT", {{"terminal", {{"apps", {" Foot "}}}}}, "ls dash la", "ls -la"},
        {"a listed program moved to another kind", "kitty", {{"chat", {{"apps", {"kitty"}}}}}, "ls dash la",
            "Ls dash la"},
        {"terminal with capitals on", "kitty", {{"terminal", {{"capitals", true}}}}, "echo i am here",
            "Echo I am here"},
        {"terminal with symbols off", "kitty", {{"terminal", {{"symbols", false}}}}, "cd slash etc", "cd slash etc"},
        {"everything else without capitals or period", "Firefox",
            {{"other", {{"capitals", false}, {"period", "never"}}}}, "hello there", "hello there"},
        {"everything else with symbols", "Firefox", {{"other", {{"symbols", true}}}}, "open main dot cpp",
            "Open main.cpp."},
        {"another kind's change leaves this one alone", "Firefox", {{"chat", {{"period", "never"}}}}, "hello there",
            "Hello there."},
    };
    for (const auto& c : cases) {
        json body = {{"transcript", c.transcript}, {"context", c.context}};
        if (!c.style.is_null())
            body["style"] = c.style;
        auto r = post("/api/clean", body);
        EXPECT_EQ(r.status, 200) << c.name << ": " << r.body();
        EXPECT_EQ(r.body(), c.expected) << c.name;
    }
}

TEST_F(LocalStyle, BadStyleIsRefusedNamingTheField)
{
    const std::string long_name(81, 'x');
    json many = json::array();
    for (int i = 0; i < 65; ++i)
        many.push_back("app" + std::to_string(i));
    struct Case {
        json style;
        const char* error_part;
    } cases[] = {
        {"terminal", "`style` must be an object"},
        {{{"browser", json::object()}}, "`style` must be an object of kinds"},
        {{{"terminal", true}}, "`style` must be an object of kinds"},
        {{{"terminal", {{"apps", "foot"}}}}, "`apps` (an array of names)"},
        {{{"terminal", {{"apps", {1}}}}}, "`apps` (an array of names)"},
        {{{"terminal", {{"apps", {"  "}}}}}, "`style.terminal.apps` entries must be names of 1 to 80 bytes"},
        {{{"terminal", {{"apps", {long_name}}}}}, "`style.terminal.apps` entries must be names of 1 to 80 bytes"},
        {{{"chat", {{"apps", many}}}}, "`style.chat.apps` has more than 64 entries"},
        {{{"chat", {{"period", "sometimes"}}}}, "`style.chat.period` must be always, never or longer"},
        {{{"editor", {{"capitals", "yes"}}}}, "`style.editor.capitals` must be true or false"},
        {{{"other", {{"symbols", 1}}}}, "`style.other.symbols` must be true or false"},
        {{{"other", {{"font", "serif"}}}}, "`style` must be an object of kinds"},
        {{{"terminal", {{"apps", {"foot"}}}}, {"chat", {{"apps", {"Foot"}}}}},
            "\"foot\" is listed under more than one kind"},
    };
    for (const auto& c : cases) {
        auto r = post("/api/clean", {{"transcript", "hello"}, {"style", c.style}});
        EXPECT_EQ(r.status, 400) << c.style.dump();
        auto j = json::parse(r.body(), nullptr, false);
        ASSERT_TRUE(j.is_object() && j["error"].is_string()) << c.style.dump() << " -> " << r.body();
        EXPECT_NE(j["error"].get<std::string>().find(c.error_part), std::string::npos)
            << c.style.dump() << " -> " << j["error"];
    }
    // An empty choice and an empty kind change nothing.
    for (const json& style : {json::object(), json{{"chat", json::object()}}}) {
        auto r = post("/api/clean", {{"transcript", "see you"}, {"context", "Slack"}, {"style", style}});
        EXPECT_EQ(r.status, 200) << style.dump();
        EXPECT_EQ(r.body(), "See you") << style.dump();
    }
}

TEST_F(LocalStyle, BuiltInTableIsAnswered)
{
    auto r = get("/api/style");
    ASSERT_EQ(r.status, 200) << r.body();
    auto j = json::parse(r.body());
    std::vector<std::string> names;
    for (const auto& kind : j["kinds"])
        names.push_back(kind["kind"]);
    EXPECT_EQ(names, (std::vector<std::string>{"terminal", "editor", "chat", "other"}));
    const auto& terminal = j["kinds"][0];
    EXPECT_EQ(terminal["period"], "never");
    EXPECT_EQ(terminal["capitals"], false);
    EXPECT_EQ(terminal["symbols"], true);
    auto apps = terminal["apps"].get<std::vector<std::string>>();
    EXPECT_NE(std::ranges::find(apps, "kitty"), apps.end());
    EXPECT_EQ(j["kinds"][2]["period"], "longer");
    EXPECT_EQ(j["kinds"][3]["apps"], json::array());
    EXPECT_EQ(j["kinds"][3]["period"], "always");
}

TEST_F(LocalStyle, StoredRoundsKeepTheirApplicationAndFigures)
{
    ASSERT_EQ(post("/api/delete-my-data", json::object()).status, 200);
    ASSERT_EQ(
        post("/api/clean", {{"transcript", "hello there my friend"}, {"context", "Slack"}, {"speechMs", 1500}}).status,
        200);
    ASSERT_EQ(post("/api/clean", {{"transcript", "no context here"}}).status, 200);
    // A round the console sends again keeps its application too; the name must be text.
    const std::int64_t day_ago =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count()
        - 86'400'000;
    json resent = {{"roundId", "5b7c1d2e-3f4a-4b5c-8d6e-7f8091a2b3c4"}, {"at", day_ago}, {"raw", "sent again"},
        {"final", "Sent again."}, {"app", "kitty"}};
    ASSERT_EQ(post("/api/store-round", resent).status, 200);
    resent["app"] = 7;
    EXPECT_EQ(post("/api/store-round", resent).status, 400);
    auto r = get("/api/rounds?limit=5");
    ASSERT_EQ(r.status, 200) << r.body();
    auto rounds = json::parse(r.body())["rounds"];
    ASSERT_EQ(rounds.size(), 3u) << rounds.dump();
    EXPECT_EQ(rounds[2]["app"], "kitty");
    // Newest first.
    EXPECT_FALSE(rounds[0].contains("app")) << rounds[0].dump();
    EXPECT_FALSE(rounds[0].contains("speechMs")) << rounds[0].dump();
    EXPECT_EQ(rounds[0]["wordCount"], 3);
    EXPECT_EQ(rounds[1]["app"], "Slack");
    EXPECT_EQ(rounds[1]["speechMs"], 1500);
    EXPECT_EQ(rounds[1]["wordCount"], 4);
}

}  // namespace
}  // namespace voxlet::test
