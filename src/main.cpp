// Pellum Lab: one window whose client area is a web view showing the embedded page.
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/base/heap_release.h"
#include "core/base/sha256.h"
#include "core/bridge/dispatcher.h"
#include "core/bridge/task_threads.h"
#include "core/desktop/app_identity.h"
#include "core/desktop/command_line.h"
#include "core/program_state.h"
#include "core/update/update_check.h"
#include "core/update/update_state.h"
#include "core/workspace/workspace_writer.h"
#include "shell/app_identity_gtk.h"
#include "shell/download_handler.h"
#include "shell/gtk_host_services.h"
#include "shell/main_thread.h"
#include "shell/main_window.h"
#include "shell/menu_bar.h"
#include "shell/native_drop.h"
#include "shell/program.h"

int main(int argc, char** argv) {
#ifdef PELLUM_AUTOMATION
  constexpr bool kAutomationBuild = true;
#else
  constexpr bool kAutomationBuild = false;
#endif
  const pellum::CommandLine line =
      pellum::read_command_line(std::vector<std::string>(argv + std::min(argc, 1), argv + argc), kAutomationBuild);
  switch (line.action) {
    case pellum::CommandLine::Action::PrintVersion: std::fputs(pellum::version_text().c_str(), stdout); return 0;
    case pellum::CommandLine::Action::PrintHelp:
      std::fputs(pellum::help_text(kAutomationBuild).c_str(), stdout);
      return 0;
    case pellum::CommandLine::Action::Refuse:
      std::fprintf(stderr, "%s: unrecognised option '%s'\nTry '%s --help' for more information.\n",
                   std::string(pellum::kExecutableName).c_str(), line.refused.c_str(),
                   std::string(pellum::kExecutableName).c_str());
      return 2;
    case pellum::CommandLine::Action::Run: break;
  }
  const bool automation = line.automation;
  pellum::set_heap_policy();
  pellum::mark_main_thread();
  pellum::set_application_id();
  if (!gtk_init_check(nullptr, nullptr)) pellum::fatal_startup_error("cannot open a display");
  if (auto hashing = pellum::hash_module_installed(); !hashing) pellum::fatal_startup_error(hashing.error().text);
  // GTK's start-up gives the class its own capitalised default; the windows made
  // from here on take the id as it is.
  pellum::set_application_id();
  pellum::apply_application_identity();

  int exit_code = 0;
  auto quit = [&exit_code](int code) {
    exit_code = code;
    gtk_main_quit();
  };

  // Native services, the updater's shared state, the command dispatcher, then the window.
  pellum::GtkHostServices services(true, quit);
  // The process ends in end_process below, so these outlive every task.
  pellum::ProgramState state;
  pellum::Dispatcher dispatcher(services, pellum::task_thread_spawner());
  pellum::register_all_commands(dispatcher, state);

  auto window = pellum::MainWindow::create(dispatcher, services, state, automation, quit);
  if (!window) pellum::fatal_startup_error(window.error().text);

  (*window)->apply_initial_geometry();
  if (auto menu = pellum::install_menu_bar(**window, services, state.update, dispatcher.spawn()); !menu)
    pellum::fatal_startup_error(menu.error().text);
  pellum::install_native_drop((*window)->view(), services);
  pellum::install_download_handling(webkit_web_view_get_context((*window)->view()), services);
  // The automatic check starts 4 s after set-up; nobody waits for it.
  pellum::start_update_check(state.update, services, dispatcher.spawn(), false, std::chrono::seconds(4));

  gtk_main();
  // A save of the record to the archive root may still be on its way to the disk.
  (void)state.workspace_writers.wait_idle(std::chrono::seconds(10));
  pellum::end_process(exit_code);
}
