// The program's command table: each module adds the commands it owns.
#include "core/archive/archive_commands.h"
#include "core/bridge/dispatcher.h"
#include "core/desktop/appearance_commands.h"
#include "core/desktop/chat_commands.h"
#include "core/desktop/shell_commands.h"
#include "core/export/eln_commands.h"
#include "core/export/export_commands.h"
#include "core/update/update_commands.h"
#include "core/workspace/workspace_commands.h"

namespace pellum {

void register_all_commands(Dispatcher& dispatcher, UpdateState& update_state) {
  register_appearance_commands(dispatcher);
  register_archive_commands(dispatcher);
  register_chat_commands(dispatcher);
  register_export_commands(dispatcher);
  register_eln_commands(dispatcher, program_jobs());
  register_shell_commands(dispatcher);
  register_update_commands(dispatcher, update_state);
  register_workspace_commands(dispatcher);
}

}  // namespace pellum
