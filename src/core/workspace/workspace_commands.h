#pragma once

#include "core/bridge/dispatcher.h"

namespace pellum {

// workspace_info, workspace_read, workspace_write, workspace_keep,
// workspace_history, workspace_generation
void register_workspace_commands(Dispatcher& dispatcher);

}  // namespace pellum
