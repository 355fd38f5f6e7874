// set_appearance: the page tells the host its language and theme, at boot and
// whenever either changes, so the native parts show the same.
#pragma once

#include "core/bridge/dispatcher.h"

namespace pellum {

void register_appearance_commands(Dispatcher& dispatcher);

}  // namespace pellum
