// Files dragged onto the window from other programs reach the page as the
// host's own drag-and-drop events ("enter", "over", "drop", "leave"), never as
// the web view's drag events.
#pragma once

#include <webkit2/webkit2.h>

#include "core/bridge/host_services.h"

namespace pellum {

// Takes over file drags on the web view for as long as it lives. Drags that
// start inside the program itself (text or images dragged within the page)
// stay with the web view.
void install_native_drop(WebKitWebView* view, HostServices& services);

}  // namespace pellum
