#pragma once

#include "core/command_registry.h"
#include "core/host_context.h"

namespace voxlet {

// Registers insert_text, open_url, set_watch and save_audio.
void register_host_commands(CommandRegistry& registry, HostContext& context);

}  // namespace voxlet
