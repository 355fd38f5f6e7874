#pragma once

#include "core/bridge/dispatcher.h"
#include "core/bridge/task_control.h"

namespace pellum {

// default_root, pick_folder, pick_files, copy_into_archive
// copy_into_archive and verify_archive enter their runs in `copies` and
// `verifies`, which cancel_archive and cancel_verify stop.
void register_archive_commands(Dispatcher& dispatcher, CancelRegistry& copies, CancelRegistry& verifies);

}  // namespace pellum
