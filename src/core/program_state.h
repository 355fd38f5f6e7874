// What the program's commands share, made once by whoever runs them (the
// program, the command harness, a test) and handed in, so no command reaches
// for state of its own: the updater's state, the running jobs, the archive
// batches, their journals and verifications, and the workspace writers.
#pragma once

#include "core/archive/journal_replay.h"
#include "core/bridge/job_control.h"
#include "core/bridge/task_control.h"
#include "core/update/update_state.h"
#include "core/workspace/workspace_writer.h"

namespace pellum {

struct ProgramState {
  UpdateState update;
  JobRegistry jobs;
  CancelRegistry archive_copies;
  CancelRegistry archive_verifies;
  // The journals of archive batches whose records the page has yet to save.
  ArchiveJournals archive_journals;
  // Shared with the exit path, which waits for pending saves.
  WorkspaceWriters workspace_writers;
};

}  // namespace pellum
