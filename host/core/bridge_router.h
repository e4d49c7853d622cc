#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/command_registry.h"
#include "core/window_ops.h"

namespace voxlet {

// Messages larger than this are refused before they are parsed. save_audio must still carry a
// 50 MiB recording, which is about 67 MB of Base64 text.
inline constexpr std::size_t k_max_bridge_message = std::size_t{96} * 1024 * 1024;

// Messages nested deeper than this are refused while they are parsed, before any value of
// them is built or copied: the pages' messages nest a few levels, and one nested thousands deep
// would take the program down on the recursion of a copy.
inline constexpr int k_max_bridge_depth = 64;

// Turns one message from a page into an action and a reply. The page sends a JSON text
// {kind, ...}; the reply is the JSON text {ok: true, value} or {ok: false, error}. Bad input of
// any kind gets a clear error reply; nothing here throws or blocks.
class BridgeRouter {
public:
    struct Hooks {
        // Broadcast (target empty) or send to one window's page; the name is already checked.
        std::function<void(
            std::string_view sender, std::optional<std::string> target, std::string event, nlohmann::json payload)>
            emit;
        // Runs a permitted operation; queries answer a value, actions null.
        std::function<CommandResult(std::string_view window, std::string_view op)> window_op;
        // The voxlet:// link the process was started with (null when there was none).
        std::function<nlohmann::json()> start_link;
        // Test-only observation (what a page received, or a probe's report); null in the product.
        std::function<void(std::string_view window, const nlohmann::json& message)> observe;
    };

    BridgeRouter(const CommandRegistry& registry, Hooks hooks);

    [[nodiscard]] std::string handle(std::string_view window, std::string_view message) const;

private:
    [[nodiscard]] CommandResult route(std::string_view window, const nlohmann::json& message) const;

    const CommandRegistry& m_registry;
    Hooks m_hooks;
};

}  // namespace voxlet
