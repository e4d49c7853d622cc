#pragma once

#include "core/command_registry.h"
#include "core/host_context.h"

namespace voxlet {

// Registers insert_text, open_url, set_watch, save_audio and save_history.
void register_host_commands(CommandRegistry& registry, HostContext& context);

}  // namespace voxlet
