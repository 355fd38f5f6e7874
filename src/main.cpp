// Pellum Lab: one window whose client area is a web view showing the embedded page.
#include <gtk/gtk.h>

#include <cstring>

#include <chrono>

#include "core/dispatcher.h"
#include "core/update_check.h"
#include "core/update_state.h"
#include "core/workspace_writer.h"
#include "shell/download_handler.h"
#include "shell/gtk_host_services.h"
#include "shell/main_thread.h"
#include "shell/main_window.h"
#include "shell/menu_bar.h"
#include "shell/native_drop.h"
#include "shell/program.h"

int main(int argc, char** argv) {
  bool automation = false;
#ifdef PELLUM_AUTOMATION
  // Only the test build understands this; the shipped program takes no options.
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) automation = true;
#else
  (void)argc;
  (void)argv;
#endif
  pellum::mark_main_thread();
  if (!gtk_init_check(nullptr, nullptr)) pellum::fatal_startup_error("cannot open a display");

  int exit_code = 0;
  auto quit = [&exit_code](int code) {
    exit_code = code;
    gtk_main_quit();
  };

  // Native services, the updater's shared state, the command dispatcher, then the window.
  pellum::GtkHostServices services(true, quit);
  pellum::UpdateState& update_state = pellum::program_update_state();
  pellum::Dispatcher dispatcher(services, pellum::thread_spawner());
  pellum::register_all_commands(dispatcher);

  auto window = pellum::MainWindow::create(dispatcher, services, automation, quit);
  if (!window) pellum::fatal_startup_error(window.error());

  (*window)->apply_initial_geometry();
  if (auto menu = pellum::install_menu_bar(**window, services, update_state); !menu)
    pellum::fatal_startup_error(menu.error());
  pellum::install_native_drop((*window)->view(), services);
  pellum::install_download_handling(webkit_web_view_get_context((*window)->view()), services);
  // The automatic check starts 4 s after set-up; nobody waits for it.
  pellum::start_update_check(update_state, services, false, std::chrono::seconds(4));

  gtk_main();
  // A save of the record to the archive root may still be on its way to the disk.
  (void)pellum::program_workspace_writers().wait_idle(std::chrono::seconds(10));
  pellum::end_process(exit_code);
}
