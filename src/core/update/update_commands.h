// The updater's two page commands, bound to the UpdateState they are given.
#pragma once

#include "core/bridge/dispatcher.h"
#include "core/update/update_state.h"

namespace pellum {

// update_download and update_install: task commands without arguments whose
// success value is null.
void register_update_commands(Dispatcher& dispatcher, UpdateState& state);

}  // namespace pellum
