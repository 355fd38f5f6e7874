#pragma once

#include "core/archive/journal_replay.h"
#include "core/bridge/dispatcher.h"
#include "core/bridge/task_control.h"

namespace pellum {

// default_root, pick_folder, pick_files, copy_into_archive, archive_interrupted,
// archive_journal_done, cancel_archive, verify_archive, cancel_verify.
// copy_into_archive and verify_archive enter their runs in `copies` and
// `verifies`, which cancel_archive and cancel_verify stop; the journals of
// batches are held in `journals` until their records are saved.
void register_archive_commands(Dispatcher& dispatcher, CancelRegistry& copies, CancelRegistry& verifies,
                               ArchiveJournals& journals);

}  // namespace pellum
