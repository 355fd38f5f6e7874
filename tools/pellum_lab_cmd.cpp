// pellum-lab-cmd NAME [JSON]: runs one host command through the program's own
// dispatcher and argument conversion and prints the reply on one line. JSON
// "-" reads the arguments from the standard input (larger than a command
// line may be).
#include <gtk/gtk.h>

#include <iostream>
#include <iterator>
#include <optional>
#include <string>

#include "core/base/sha256.h"
#include "core/bridge/bridge_message.h"
#include "core/bridge/dispatcher.h"
#include "core/bridge/task_threads.h"
#include "core/program_state.h"
#include "shell/gtk_host_services.h"
#include "shell/main_thread.h"
#include "shell/program.h"

// Arguments are read and checked first, then handed to the dispatcher, whose reply comes back
// through the GLib main loop that this thread runs until then. Exit code 2 means wrong usage, 1 a
// failed hashing check or a failure reply, and 0 a successful reply.
int main(int argc, char** argv) {
  using pellum::Json;
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: pellum-lab-cmd NAME [JSON-ARGUMENTS]\n";
    return 2;
  }
  if (auto hashing = pellum::hash_module_installed(); !hashing) {
    std::cerr << hashing.error().text << "\n";
    return 1;
  }
  pellum::mark_main_thread();
  // Unlike gtk_init, this returns false when there is no display instead of ending the process, so
  // the run goes on and the services are told.
  const bool display = gtk_init_check(nullptr, nullptr);

  // A failure is also printed to standard output as a reply; only the exit code differs.
  auto print = [](const pellum::Result<Json>& result) {
    std::cout << pellum::reply_text(result) << std::endl;
    return result ? 0 : 1;
  };

  // With no JSON argument the command gets an empty object, not null.
  Json args = Json::object();
  if (argc == 3) {
    const std::string text = std::string_view(argv[2]) == "-" ? std::string(std::istreambuf_iterator<char>(std::cin),
                                                                            std::istreambuf_iterator<char>())
                                                              : std::string(argv[2]);
    auto reading = pellum::read_json_bounded(text, pellum::kMaxArgsDepth);
    if (reading.value.is_discarded())
      return print(pellum::fail(pellum::FailureKind::invalid, "invalid JSON arguments"));
    if (reading.too_deep)
      return print(pellum::fail(pellum::FailureKind::invalid, pellum::too_deep_text(argv[1], reading.deep_at)));
    args = std::move(reading.value);
  }

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  pellum::GtkHostServices services(display, [](int code) { pellum::end_process(code); });
  pellum::ProgramState state;
  pellum::Dispatcher dispatcher(services, pellum::task_thread_spawner());
  pellum::register_all_commands(dispatcher, state);

  std::optional<pellum::Result<Json>> reply;
  dispatcher.call(argv[1], std::move(args), [&](pellum::Result<Json> result) {
    // g_main_loop_quit has no effect on a loop that is not yet running, so the quit must come from
    // inside it. Setting the reply first is what makes the dereference after the loop valid.
    pellum::post_to_main([&, result = std::move(result)] {
      reply = result;
      g_main_loop_quit(loop);
    });
  });
  g_main_loop_run(loop);
  const int code = print(*reply);
  pellum::end_process(code);
}
