#include "lib/host_commands.h"

#include <string>

namespace voxlet {

namespace {

CommandHandler not_available(std::string name)
{
    // Until the real bodies land, a call must fail loudly rather than pretend it worked.
    return [name = std::move(name)](const nlohmann::json&) -> CommandResult {
        return std::unexpected(name + ": not available yet");
    };
}

}  // namespace

void register_host_commands(CommandRegistry& registry, HostContext&)
{
    registry.add("insert_text", { { "text", ArgType::String } }, not_available("insert_text"));
    registry.add("open_url", { { "url", ArgType::String } }, not_available("open_url"));
    registry.add("set_watch", { { "enabled", ArgType::Boolean } }, not_available("set_watch"));
    registry.add("save_audio", { { "b64", ArgType::String }, { "filename", ArgType::String } },
        not_available("save_audio"));
}

}  // namespace voxlet
