// The native menu bar of the main window, built from the menu table, and the
// handler that runs when one of its items is chosen.
#pragma once

#include <string_view>

#include "core/base/result.h"
#include "core/bridge/dispatcher.h"
#include "core/update/update_state.h"
#include "shell/gtk_host_services.h"
#include "shell/main_window.h"

namespace pellum {

// Builds every entry of the menu table, binds the custom items' shortcuts on
// the main window and places the bar above the page. Any entry that cannot be
// built fails the whole installation, with nothing placed. The window, the
// services and the state must outlive the window's widgets.
// Update checks chosen from the menu start through `spawn`.
[[nodiscard]] Result<void> install_menu_bar(MainWindow& window, GtkHostServices& services, UpdateState& update_state,
                                            Dispatcher::Spawn spawn);

// Runs on the main thread when the custom item `id` is chosen: the host's own
// actions (About box, manual, website, reload, update check), everything else
// passed to the page entry's `menu`.
void handle_menu_event(std::string_view id, GtkHostServices& services, UpdateState& update_state,
                       const Dispatcher::Spawn& spawn);

}  // namespace pellum
