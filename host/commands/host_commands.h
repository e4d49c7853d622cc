#pragma once

#include "core/command_registry.h"
#include "core/host_context.h"

namespace voxlet {

// Registers insert_text, replace_text, open_url, set_watch, save_audio, save_history,
// volume_control and open_volume_control.
void register_host_commands(CommandRegistry& registry, HostContext& context);

}  // namespace voxlet
