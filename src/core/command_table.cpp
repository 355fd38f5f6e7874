// The program's command table: each module adds the commands it owns.
#include "core/archive/archive_commands.h"
#include "core/bridge/dispatcher.h"
#include "core/desktop/appearance_commands.h"
#include "core/desktop/chat_commands.h"
#include "core/desktop/shell_commands.h"
#include "core/export/eln_commands.h"
#include "core/export/export_commands.h"
#include "core/program_state.h"
#include "core/search/search_commands.h"
#include "core/sign/sign_commands.h"
#include "core/update/update_commands.h"
#include "core/workspace/audit_commands.h"
#include "core/workspace/workspace_commands.h"

namespace pellum {

// Each module's register function adds its own commands and is handed just the parts of the state
// it is passed here. The order has no effect while names differ; with a repeated name the later
// command replaces the earlier one, because Dispatcher::add overwrites. Until a command has been
// added, a call to it is answered with "unknown command".
void register_all_commands(Dispatcher& dispatcher, ProgramState& state) {
  register_appearance_commands(dispatcher);
  register_archive_commands(dispatcher, state.archive_copies, state.archive_verifies, state.archive_journals);
  register_chat_commands(dispatcher);
  register_export_commands(dispatcher);
  register_eln_commands(dispatcher, state.jobs);
  register_search_commands(dispatcher, state.jobs);
  register_shell_commands(dispatcher);
  register_update_commands(dispatcher, state.update);
  register_workspace_commands(dispatcher, state.workspace_writers);
  register_audit_commands(dispatcher);
  register_sign_commands(dispatcher);
}

}  // namespace pellum
