/*
 * Pairs each handler id with a weak reference to its emitter, so a later disconnect can tell a
 * live object from a finalized one.
 */
#include "shell/signal_connections.h"

#include "shell/gobject_ptr.h"

namespace pellum {

void SignalConnections::WeakRefRelease::operator()(GWeakRef* ref) const {
  // GObject must forget this address before the memory behind it is freed.
  g_weak_ref_clear(ref);
  delete ref;
}

void SignalConnections::connect(gpointer emitter, const char* signal, GCallback handler, gpointer data) {
  const gulong id = g_signal_connect(emitter, signal, handler, data);
  if (id == 0) return;
  std::unique_ptr<GWeakRef, WeakRefRelease> ref(new GWeakRef);
  g_weak_ref_init(ref.get(), emitter);
  connections_.push_back({std::move(ref), id});
}

void SignalConnections::disconnect_all() {
  for (auto& connection : connections_) {
    // This takes a strong reference or gives null, so the emitter cannot be finalized between the
    // check and the disconnect.
    GObjectPtr<GObject> emitter(static_cast<GObject*>(g_weak_ref_get(connection.emitter.get())));
    if (emitter && g_signal_handler_is_connected(emitter.get(), connection.id))
      g_signal_handler_disconnect(emitter.get(), connection.id);
  }
  connections_.clear();
}

}  // namespace pellum
