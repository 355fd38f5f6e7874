// Archives the given files through the real copy path (temporary copy hashed
// as it passes, checked, flushed, renamed) while a GLib main loop runs on the
// main thread, as in the program: progress events are posted to that loop at
// most every 150 ms, and a 1 ms timer measures how long the loop was ever
// kept from running. Prints the batch's time, its throughput and the worst
// stall. With --journal the batch keeps its journal in ROOT as the program's
// batches do. Built and run by bench/archive_copy.sh.
//   archive_copy_bench [--journal] ROOT FILE...
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/archive/archive_copy.h"
#include "core/archive/archive_journal.h"
#include "core/bridge/page_scripts.h"
#include "core/bridge/task_control.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Loop {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  Clock::time_point last_tick = Clock::now();
  Clock::duration worst{};
  std::size_t events = 0;
};

}  // namespace

int main(int argc, char** argv) {
  using namespace pellum;
  const bool journaled = argc > 1 && std::string(argv[1]) == "--journal";
  if (journaled) {
    --argc;
    ++argv;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: archive_copy_bench [--journal] ROOT FILE...\n");
    return 2;
  }
  ArchiveBatch batch{argv[1], "BENCH", "WB", "20261113", 1, {argv + 2, argv + argc}};
  JournalWriter journal(batch.root, {"b_bench", "p_bench", "e_bench"}, batch.project_code, batch.tpl_code, batch.date);
  Loop loop;

  g_timeout_add(1, +[](gpointer data) -> gboolean {
    auto* l = static_cast<Loop*>(data);
    const auto now = Clock::now();
    l->worst = std::max(l->worst, now - l->last_tick);
    l->last_tick = now;
    return G_SOURCE_CONTINUE;
  }, &loop);

  Result<CopyOutcome> result = fail("not run");
  double seconds = 0;
  std::thread worker([&] {
    ProgressGate gate(std::chrono::milliseconds(150));
    CopyOptions options;
    if (journaled) options.journal = &journal;
    // What the host does with an event: build the page script and hand it to the main loop.
    options.progress = [&](const ArchiveProgress& p) {
      if (!gate.due(ProgressGate::Clock::now())) return;
      Json event = {{"task", "copy"}, {"bytes_done", p.bytes_done}, {"bytes_total", p.bytes_total},
                    {"files_done", p.files_done}, {"file_count", p.file_count}, {"current", p.current}};
      auto* script = new std::string(page_call(PageMethod::Archive, event).value_or(""));
      g_idle_add_full(G_PRIORITY_DEFAULT, +[](gpointer data) -> gboolean {
        delete static_cast<std::string*>(data);
        return G_SOURCE_REMOVE;
      }, script, nullptr);
      ++loop.events;
    };
    const auto start = Clock::now();
    result = copy_into_archive(batch, options);
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    g_idle_add(+[](gpointer data) -> gboolean {
      g_main_loop_quit(static_cast<Loop*>(data)->loop);
      return G_SOURCE_REMOVE;
    }, &loop);
  });
  g_main_loop_run(loop.loop);
  worker.join();

  if (!result) {
    std::printf("copy failed: %s\n", result.error().text.c_str());
    return 1;
  }
  std::uint64_t bytes = 0;
  for (const auto& f : result->files) bytes += f.size;
  std::printf("%zu files, %.1f MiB in %.3f s (%.0f MiB/s), %zu progress events, worst main-loop stall %.1f ms\n",
              result->files.size(), double(bytes) / (1 << 20), seconds, double(bytes) / (1 << 20) / std::max(seconds, 1e-9),
              loop.events, std::chrono::duration<double, std::milli>(loop.worst).count());
  return 0;
}
