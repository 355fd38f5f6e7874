// Downloads the page starts (a preview's "download file") are saved where the
// user chooses in the save dialog, starting in the folder chosen last time.
// The page hears how each one ended through its entry's `download`.
#pragma once

#include <webkit2/webkit2.h>

#include "core/bridge/host_services.h"

namespace pellum {

// Handles every download of the web context from now on.
void install_download_handling(WebKitWebContext* context, HostServices& services);

}  // namespace pellum
