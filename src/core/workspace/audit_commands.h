#pragma once

#include "core/bridge/dispatcher.h"

namespace pellum {

// audit_append, audit_page, audit_project_lines: the audit journal beside the
// record (audit_journal.h), each a task so the window never waits for its lock
// or its reads.
void register_audit_commands(Dispatcher& dispatcher);

}  // namespace pellum
