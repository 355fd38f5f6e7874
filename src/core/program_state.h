// What the program's commands share, made once by whoever runs them (the
// program, the command harness, a test) and handed in, so no command reaches
// for state of its own: the updater's state, the running jobs, the archive
// batches and verifications, and the workspace writers.
#pragma once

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
  // Shared with the exit path, which waits for pending saves.
  WorkspaceWriters workspace_writers;
};

}  // namespace pellum
