#include "core/bridge_router.h"

#include <gtest/gtest.h>

#include "core/events.h"

namespace voxlet {
namespace {

// One call of the emit hook. The sender arrives as a view and is copied, so the record does not
// depend on the caller's text.
struct Emitted {
    std::string sender;
    std::optional<std::string> target;
    std::string event;
    nlohmann::json payload;
};

// The router refers to registry, which is declared first so that it is built before the router and
// destroyed after it. The hooks capture this, so a Fixture must stay where it was built.
struct Fixture {
    CommandRegistry registry;
    std::vector<Emitted> emitted;
    std::vector<std::string> ops;
    BridgeRouter router{registry,
        {[this](std::string_view sender, std::optional<std::string> target, std::string event, nlohmann::json payload) {
             emitted.push_back({std::string(sender), std::move(target), std::move(event), std::move(payload)});
         },
            [this](std::string_view window, std::string_view op) -> CommandResult {
                ops.push_back(std::string(window) + ":" + std::string(op));
                // Answers like a query for isVisible and like an action, with null, for the rest.
                return op == "isVisible" ? nlohmann::json(true) : nlohmann::json();
            },
            [] { return nlohmann::json::array({"voxlet://auth?code=1"}); }, nullptr}};

    Fixture()
    {
        // Returns its own argument, so the reply shows that the value reached the handler.
        registry.add("set_watch", {{"enabled", ArgType::Boolean}},
            [](const nlohmann::json& a) -> CommandResult { return a["enabled"]; });
    }
    // Sends as the "main" window. A reply that is not valid JSON makes parse throw, which fails
    // the test.
    nlohmann::json send(std::string_view message) { return nlohmann::json::parse(router.handle("main", message)); }
};

TEST(BridgeRouter, BadMessagesGetClearErrors)
{
    struct Case {
        std::string message;
        std::string error;
    };
    // The errors for "rm" and for the wrong argument type come from the registry and must pass
    // through unchanged. The last message is one byte over the limit of 96 * 1024 * 1024 =
    // 100663296; as it is all spaces, a parse would have given the malformed error instead.
    const Case cases[] = {
        {"not json", "malformed bridge message"},
        {"[1]", "malformed bridge message"},
        {"{\"kind\": 3}", "malformed bridge message: no kind"},
        {"{\"kind\": \"eval\"}", "unknown bridge message kind \"eval\""},
        {"{\"kind\": \"observe\"}", "unknown bridge message kind \"observe\""},  // test hook off
        {"{\"kind\": \"invoke\"}", "malformed bridge message: no command"},
        {"{\"kind\": \"invoke\", \"command\": \"rm\"}", "unknown command \"rm\""},
        {"{\"kind\": \"invoke\", \"command\": \"set_watch\", \"args\": {\"enabled\": 1}}",
            "set_watch: argument \"enabled\" must be a boolean"},
        {"{\"kind\": \"emit\", \"event\": \"bad name\"}", std::string(k_bad_event_name_message)},
        {"{\"kind\": \"emit\", \"event\": 7}", std::string(k_bad_event_name_message)},
        {"{\"kind\": \"emit\", \"event\": \"x\", \"target\": \"tray\"}", "unknown window \"tray\""},
        {"{\"kind\": \"window\", \"op\": \"setAlwaysOnTop\"}", "window operation \"setAlwaysOnTop\" is not permitted"},
        {"{\"kind\": \"window\", \"op\": \"setIgnoreCursorEvents\"}",
            "window operation \"setIgnoreCursorEvents\" is not permitted"},
        {"{\"kind\": \"window\", \"op\": \"setSize\"}", "window operation \"setSize\" is not permitted"},
        {"{\"kind\": \"deep-link\", \"op\": \"register\"}", "malformed bridge message: unknown deep-link operation"},
        {std::string(k_max_bridge_message + 1, ' '), "bridge message too large (100663297 bytes, limit 100663296)"},
    };
    // Shared by all the cases, so the two checks after the loop cover the whole table.
    Fixture f;
    for (const auto& c : cases) {
        auto answer = f.send(c.message);
        // The cut keeps the oversized message out of the failure output.
        EXPECT_EQ(answer, (nlohmann::json{{"ok", false}, {"error", c.error}})) << c.message.substr(0, 80);
    }
    EXPECT_TRUE(f.emitted.empty());
    EXPECT_TRUE(f.ops.empty());
}

// A message nested far deeper than any page sends is refused with the bridge's error reply, and
// the router keeps working; one just within the limit still goes through.
TEST(BridgeRouter, DeeplyNestedMessagesAreRefusedWhileParsed)
{
    Fixture f;
    auto nested = [](std::size_t depth) {
        return "{\"kind\": \"emit\", \"event\": \"deep\", \"payload\": " + std::string(depth, '[')
            + std::string(depth, ']') + "}";
    };
    for (std::size_t depth : {std::size_t{100'000}, std::size_t{k_max_bridge_depth}}) {
        auto reply = f.send(nested(depth));
        EXPECT_EQ(reply["ok"], false) << depth;
        EXPECT_EQ(reply["error"], "bridge message nested too deeply (more than 64 levels)") << depth;
    }
    EXPECT_TRUE(f.emitted.empty());
    auto within = f.send(nested(k_max_bridge_depth - 1));
    EXPECT_EQ(within["ok"], true) << within.dump();
    ASSERT_EQ(f.emitted.size(), 1u);
    EXPECT_EQ(f.emitted[0].event, "deep");
}

TEST(BridgeRouter, RoutesCommandsEventsAndPermittedWindowOps)
{
    Fixture f;
    // The extra argument "x" must not make the command fail.
    EXPECT_EQ(f.send(R"({"kind":"invoke","command":"set_watch","args":{"enabled":true,"x":1}})"),
        (nlohmann::json{{"ok", true}, {"value", true}}));
    EXPECT_EQ(f.send(R"({"kind":"emit","event":"flow-idle","payload":{"ms":5}})")["ok"], true);
    EXPECT_EQ(f.send(R"({"kind":"emit","event":"overlay-show","target":"overlay"})")["ok"], true);
    // Stops here on a wrong count, because the next lines index the vector.
    ASSERT_EQ(f.emitted.size(), 2u);
    EXPECT_EQ(f.emitted[0].event, "flow-idle");
    EXPECT_EQ(f.emitted[0].payload, (nlohmann::json{{"ms", 5}}));
    EXPECT_FALSE(f.emitted[0].target);
    EXPECT_EQ(f.emitted[1].target, "overlay");
    EXPECT_TRUE(f.emitted[1].payload.is_null());
    for (const char* op : {"show", "hide", "setFocus", "minimize", "toggleMaximize", "close", "startDragging"})
        EXPECT_EQ(f.send(std::string(R"({"kind":"window","op":")") + op + "\"}")["ok"], true) << op;
    // Counted before isVisible is sent, which would add an eighth entry.
    EXPECT_EQ(f.ops.size(), 7u);
    EXPECT_EQ(f.send(R"({"kind":"window","op":"isVisible"})"), (nlohmann::json{{"ok", true}, {"value", true}}));
    EXPECT_EQ(
        f.send(R"({"kind":"deep-link","op":"getCurrent"})")["value"], nlohmann::json::array({"voxlet://auth?code=1"}));
}

}  // namespace
}  // namespace voxlet
