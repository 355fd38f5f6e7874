// The program's command table: each module adds the commands it owns.
#include "core/appearance_commands.h"
#include "core/archive_commands.h"
#include "core/chat_commands.h"
#include "core/dispatcher.h"
#include "core/eln_commands.h"
#include "core/export_commands.h"
#include "core/shell_commands.h"
#include "core/update_commands.h"
#include "core/workspace_commands.h"

namespace pellum {

void register_all_commands(Dispatcher& dispatcher) {
  register_appearance_commands(dispatcher);
  register_archive_commands(dispatcher);
  register_chat_commands(dispatcher);
  register_export_commands(dispatcher);
  register_eln_commands(dispatcher, program_jobs());
  register_shell_commands(dispatcher);
  register_update_commands(dispatcher, program_update_state());
  register_workspace_commands(dispatcher);
}

}  // namespace pellum
