#pragma once

#include "core/bridge/dispatcher.h"

namespace pellum {

// default_root, pick_folder, pick_files, copy_into_archive
void register_archive_commands(Dispatcher& dispatcher);

}  // namespace pellum
