#include "core/bridge_router.h"

#include "core/events.h"

namespace voxlet {

namespace {

std::string reply(const CommandResult& result)
{
    nlohmann::json out = result ? nlohmann::json{{"ok", true}, {"value", *result}}
                                : nlohmann::json{{"ok", false}, {"error", result.error()}};
    // With the replace handler, invalid UTF-8 in a value or an error becomes a replacement
    // character; the default handler would throw.
    return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string json_quoted(std::string_view text)
{
    return nlohmann::json(std::string(text)).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// The registry is held by reference and must outlive the router. emit and window_op are called
// without a check and must be set; start_link and observe may be empty.
BridgeRouter::BridgeRouter(const CommandRegistry& registry, Hooks hooks)
    : m_registry(registry),
      m_hooks(std::move(hooks))
{ }

std::string BridgeRouter::handle(std::string_view window, std::string_view message) const
{
    if (message.size() > k_max_bridge_message)
        return reply(std::unexpected("bridge message too large (" + std::to_string(message.size()) + " bytes, limit "
            + std::to_string(k_max_bridge_message) + ")"));
    // The parser reads iteratively; the callback stops it keeping anything below the limit.
    bool too_deep = false;
    auto parsed = nlohmann::json::parse(
        message,
        [&too_deep](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
            if (depth >= k_max_bridge_depth)
                too_deep = true;
            return !too_deep;
        },
        false);
    if (too_deep)
        return reply(std::unexpected(
            "bridge message nested too deeply (more than " + std::to_string(k_max_bridge_depth) + " levels)"));
    if (parsed.is_discarded() || !parsed.is_object())
        return reply(std::unexpected("malformed bridge message"));
    return reply(route(window, parsed));
}

CommandResult BridgeRouter::route(std::string_view window, const nlohmann::json& message) const
{
    auto kind_it = message.find("kind");
    if (kind_it == message.end() || !kind_it->is_string())
        return std::unexpected("malformed bridge message: no kind");
    const std::string& kind = kind_it->get_ref<const std::string&>();

    if (kind == "invoke") {
        auto command = message.find("command");
        if (command == message.end() || !command->is_string())
            return std::unexpected("malformed bridge message: no command");
        // Absent args are passed to the registry as null.
        auto args = message.find("args");
        return m_registry.invoke(
            command->get_ref<const std::string&>(), args == message.end() ? nlohmann::json() : *args);
    }

    if (kind == "emit") {
        auto event = message.find("event");
        // The type test has to come before get_ref, which throws on a value that is not a string.
        if (event == message.end() || !event->is_string() || !is_valid_event_name(event->get_ref<const std::string&>()))
            return std::unexpected(std::string(k_bad_event_name_message));
        std::optional<std::string> target;
        // A missing target and a null one both mean a broadcast.
        if (auto it = message.find("target"); it != message.end() && !it->is_null()) {
            // A target that is not a string is shown as its JSON text, so 7 is reported as unknown
            // window "7".
            if (!it->is_string() || (*it != "main" && *it != "overlay"))
                return std::unexpected(
                    "unknown window " + json_quoted(it->is_string() ? it->get<std::string>() : it->dump()));
            target = it->get<std::string>();
        }
        auto payload = message.find("payload");
        m_hooks.emit(window, std::move(target), event->get<std::string>(),
            payload == message.end() ? nlohmann::json() : *payload);
        return nullptr;
    }

    if (kind == "window") {
        auto op = message.find("op");
        if (op == message.end() || !op->is_string())
            return std::unexpected("malformed bridge message: no op");
        const std::string& name = op->get_ref<const std::string&>();
        if (!is_permitted_window_op(name))
            return std::unexpected("window operation " + json_quoted(name) + " is not permitted");
        return m_hooks.window_op(window, name);
    }

    if (kind == "deep-link") {
        auto op = message.find("op");
        if (op == message.end() || *op != "getCurrent")
            return std::unexpected("malformed bridge message: unknown deep-link operation");
        return m_hooks.start_link ? m_hooks.start_link() : nlohmann::json();
    }

    // Without an observe hook both kinds fall through to the unknown-kind error, just like a
    // made-up name.
    if ((kind == "observe" || kind == "report") && m_hooks.observe) {
        m_hooks.observe(window, message);
        return nullptr;
    }

    return std::unexpected("unknown bridge message kind " + json_quoted(kind));
}

}  // namespace voxlet
