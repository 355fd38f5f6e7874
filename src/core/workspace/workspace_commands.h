#pragma once

#include <filesystem>

#include "core/bridge/dispatcher.h"
#include "core/workspace/seen_generation.h"
#include "core/workspace/workspace_writer.h"

namespace pellum {

// workspace_writer_id, workspace_seen, workspace_note_seen, workspace_info,
// workspace_read, workspace_write, workspace_write_parts, workspace_stage_text,
// workspace_keep, workspace_history, workspace_generation
// Saves go through `writers`, which the exit path waits for; the generation each
// written save got is kept in `seen_file` before it is answered.
void register_workspace_commands(Dispatcher& dispatcher, WorkspaceWriters& writers,
                                 const std::filesystem::path& seen_file = seen_generation_file());

}  // namespace pellum
