/*
 * Remembers one thread's id as the main one and queues closures from other threads onto GLib's
 * default main loop.
 */
#include "shell/main_thread.h"

#include <glib.h>

#include <thread>

namespace pellum {
namespace {
// Before marking, it matches no running thread, so run_on_main would block even the main thread.
std::thread::id g_main_thread_id;
}

void mark_main_thread() { g_main_thread_id = std::this_thread::get_id(); }

bool on_main_thread() { return std::this_thread::get_id() == g_main_thread_id; }

void post_to_main(std::function<void()> fn) {
  // GLib carries only a pointer; the destroy notify frees this copy after its single run.
  auto* heap = new std::function<void()>(std::move(fn));
  // Always deferred to the loop, even from the main thread itself.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace pellum
