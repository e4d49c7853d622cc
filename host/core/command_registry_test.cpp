/*
 * Exercises the registry through three small commands: one that answers with text, one that
 * answers null and one that throws. The tests cover the refusals of invoke() with their exact
 * messages, a successful call and a duplicate registration. Each test builds its own registry, so
 * none depends on what another registered.
 */
#include "core/command_registry.h"

#include <stdexcept>

#include <gtest/gtest.h>

namespace voxlet {
namespace {

CommandRegistry make_registry()
{
    CommandRegistry registry;
    // The const operator[] of a JSON object must not be given a missing key; this handler can use
    // it bare because invoke() has already checked "filename".
    registry.add("save_audio", {{"b64", ArgType::String}, {"filename", ArgType::String}},
        [](const nlohmann::json& args) -> CommandResult { return "/d/" + args["filename"].get<std::string>(); });
    // The nullptr becomes a JSON null, which is a successful answer and not an error.
    registry.add(
        "set_watch", {{"enabled", ArgType::Boolean}}, [](const nlohmann::json&) -> CommandResult { return nullptr; });
    registry.add("boom", {}, [](const nlohmann::json&) -> CommandResult { throw std::runtime_error("bad"); });
    return registry;
}

struct RejectCase {
    const char* command;
    nlohmann::json args;
    const char* message;
};

TEST(CommandRegistry, RejectsBadCallsWithMessagesNamingCommandAndArgument)
{
    // The first row has valid arguments, so only the letter case of its name can refuse it. In the
    // "boom" row the empty braces make a null, which passes as no arguments since none are
    // declared, and the handler is reached.
    const RejectCase cases[] = {
        {"Save_Audio", {{"b64", ""}, {"filename", "a"}}, "unknown command \"Save_Audio\""},
        {"nope\n", {}, "unknown command \"nope\\n\""},
        {"save_audio", {{"b64", "QQ=="}}, "save_audio: missing argument \"filename\""},
        {"save_audio", {{"b64", 1}, {"filename", "a"}}, "save_audio: argument \"b64\" must be a string"},
        {"set_watch", {{"enabled", "true"}}, "set_watch: argument \"enabled\" must be a boolean"},
        {"set_watch", {{"enabled", 1}}, "set_watch: argument \"enabled\" must be a boolean"},
        {"set_watch", nullptr, "set_watch: missing argument \"enabled\""},
        {"set_watch", nlohmann::json::array({true}), "set_watch: arguments must be an object"},
        {"boom", {}, "boom: bad"},
    };
    auto registry = make_registry();
    for (const auto& c : cases) {
        auto result = registry.invoke(c.command, c.args);
        ASSERT_FALSE(result.has_value()) << c.command;
        EXPECT_EQ(result.error(), c.message);
    }
}

TEST(CommandRegistry, RunsHandlerAndIgnoresExtraKeys)
{
    auto registry = make_registry();
    auto result = registry.invoke("save_audio", {{"b64", "QQ=="}, {"filename", "x.wav"}, {"extra", 5}});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, "/d/x.wav");
}

TEST(CommandRegistry, RegisteringANameTwiceIsCaughtAtOnce)
{
    auto registry = make_registry();
    EXPECT_THROW(registry.add("set_watch", {}, [](const nlohmann::json&) -> CommandResult { return nullptr; }),
        std::logic_error);
}

}  // namespace
}  // namespace voxlet
