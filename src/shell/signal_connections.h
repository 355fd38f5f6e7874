// Signal handlers that carry their owner's address as data, disconnected
// together when the owner goes, so an emitter that outlives the owner (a web
// context another object still holds, a toplevel GTK keeps) never calls into
// freed memory. An emitter already finalized by then is skipped.
#pragma once

#include <glib-object.h>

#include <memory>
#include <vector>

namespace pellum {

class SignalConnections {
 public:
  SignalConnections() = default;
  ~SignalConnections() { disconnect_all(); }
  SignalConnections(const SignalConnections&) = delete;
  SignalConnections& operator=(const SignalConnections&) = delete;

  // g_signal_connect, remembered for disconnect_all.
  void connect(gpointer emitter, const char* signal, GCallback handler, gpointer data);
  void disconnect_all();

 private:
  struct WeakRefRelease {
    void operator()(GWeakRef* ref) const;
  };
  struct Connection {
    // A GWeakRef is registered by its address, so it stays where it was made.
    std::unique_ptr<GWeakRef, WeakRefRelease> emitter;
    gulong id = 0;
  };
  std::vector<Connection> connections_;
};

}  // namespace pellum
