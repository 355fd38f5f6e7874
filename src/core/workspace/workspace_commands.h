#pragma once

#include "core/bridge/dispatcher.h"
#include "core/workspace/workspace_writer.h"

namespace pellum {

// workspace_info, workspace_read, workspace_write, workspace_keep,
// workspace_history, workspace_generation
// Saves go through `writers`, which the exit path waits for.
void register_workspace_commands(Dispatcher& dispatcher, WorkspaceWriters& writers);

}  // namespace pellum
