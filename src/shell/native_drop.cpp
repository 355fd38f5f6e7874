#include "shell/native_drop.h"

#include <gtk/gtk.h>

#include <deque>
#include <string>

#include "core/desktop/drag_event.h"
#include "shell/gobject_ptr.h"

namespace pellum {
namespace {

constexpr const char* kUriListTarget = "text/uri-list";

// The drag being followed. GTK reports a drag in pieces (motions, a leave, a
// drop, and data answers that arrive later), so this keeps what the page's
// events need until each can be sent.
struct DropState {
  HostServices* services = nullptr;
  GObjectPtr<GdkDragContext> drag;     // held while followed
  bool entered = false;                // "enter" sent to the page
  std::deque<DragEventType> requests;  // data asked for, answered in this order
  DragPointer last{};
  DragPointer drop_at{};
  guint leave_source = 0;

  ~DropState() {
    if (leave_source != 0) g_source_remove(leave_source);
  }
};

void deliver(DropState& state, const Json& event) {
  if (auto script = drag_event_script(event)) state.services->eval_in_page(std::move(*script));
}

void forget_drag(DropState& state) {
  state.drag.reset();
  state.entered = false;
  state.requests.clear();
}

void leave_now(DropState& state) {
  if (state.leave_source != 0) {
    g_source_remove(state.leave_source);
    state.leave_source = 0;
  }
  if (state.entered) deliver(state, drag_event(DragEventType::Leave, {}, {}));
  forget_drag(state);
}

// Files from other programs only: a drag that began in this process is the
// page's own (a selection or an image dragged within it) and stays with WebKit.
bool is_file_drag(GdkDragContext* drag) {
  if (gtk_drag_get_source_widget(drag) != nullptr) return false;
  const GdkAtom uri_list = gdk_atom_intern_static_string(kUriListTarget);
  for (GList* t = gdk_drag_context_list_targets(drag); t != nullptr; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
  return false;
}

DragPointer pointer_at(GtkWidget* widget, gint x, gint y) {
  return {static_cast<double>(x), static_cast<double>(y), static_cast<double>(gtk_widget_get_scale_factor(widget))};
}

void ask_for_paths(GtkWidget* widget, DropState& state, DragEventType why, guint time) {
  state.requests.push_back(why);
  gtk_drag_get_data(widget, state.drag.get(), gdk_atom_intern_static_string(kUriListTarget), time);
}

void follow(GtkWidget* widget, DropState& state, GdkDragContext* drag, guint time) {
  forget_drag(state);
  state.drag.reset(GDK_DRAG_CONTEXT(g_object_ref(drag)));
  // "enter" carries the paths, which only the source can tell; it is sent when they arrive.
  ask_for_paths(widget, state, DragEventType::Enter, time);
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* drag, gint x, gint y, guint time, gpointer data) {
  auto& state = *static_cast<DropState*>(data);
  // A leave still waiting means the pointer went out and came back: that was a whole visit.
  if (state.leave_source != 0) leave_now(state);
  if (state.drag.get() != drag) {
    if (!is_file_drag(drag)) return FALSE;
    if (state.drag) leave_now(state);
    follow(widget, state, drag, time);
  }
  const DragPointer pointer = pointer_at(widget, x, y);
  if (state.entered && (pointer.x != state.last.x || pointer.y != state.last.y))
    deliver(state, drag_event(DragEventType::Over, {}, pointer));
  state.last = pointer;
  const GdkDragAction offered = gdk_drag_context_get_actions(drag);
  gdk_drag_status(
      drag, (offered & GDK_ACTION_COPY) != 0 ? GDK_ACTION_COPY : gdk_drag_context_get_suggested_action(drag), time);
  return TRUE;
}

// GTK 3 emits "drag-leave" right before every "drag-drop" on the same widget,
// so a leave only counts once the loop has come round without a drop
// following it. The deferral works around that order only; it can go with a
// toolkit that reports a drop without a leave in front of it.
void on_drag_leave(GtkWidget* widget, GdkDragContext* drag, guint, gpointer data) {
  auto& state = *static_cast<DropState*>(data);
  if (state.drag.get() != drag) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  if (state.leave_source != 0) return;
  state.leave_source = g_idle_add(
      +[](gpointer d) -> gboolean {
        auto& s = *static_cast<DropState*>(d);
        s.leave_source = 0;
        leave_now(s);
        return G_SOURCE_REMOVE;
      },
      &state);
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* drag, gint x, gint y, guint time, gpointer data) {
  auto& state = *static_cast<DropState*>(data);
  if (state.leave_source != 0) {
    g_source_remove(state.leave_source);
    state.leave_source = 0;
  }
  if (state.drag.get() != drag) {
    if (!is_file_drag(drag)) return FALSE;
    follow(widget, state, drag, time);
    state.last = pointer_at(widget, x, y);
  }
  state.drop_at = pointer_at(widget, x, y);
  ask_for_paths(widget, state, DragEventType::Drop, time);
  return TRUE;
}

std::string uri_list_text(GtkSelectionData* selection) {
  std::string text;
  gchar** uris = gtk_selection_data_get_uris(selection);
  if (uris == nullptr) return text;
  for (gchar** u = uris; *u != nullptr; ++u) {
    text += *u;
    text += "\r\n";
  }
  g_strfreev(uris);
  return text;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* drag, gint, gint, GtkSelectionData* selection, guint,
                           guint time, gpointer data) {
  auto& state = *static_cast<DropState*>(data);
  if (state.drag.get() != drag || state.requests.empty()) return;
  // WebKit must not see this data, or it would hand the drop to the page as its own.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  const DragEventType why = state.requests.front();
  state.requests.pop_front();
  const std::string uri_list = uri_list_text(selection);

  if (!state.entered) {
    state.entered = true;
    deliver(state, drag_event(DragEventType::Enter, uri_list, state.last));
    deliver(state, drag_event(DragEventType::Over, {}, state.last));
  }
  if (why != DragEventType::Drop) return;

  const Json event = drag_event(DragEventType::Drop, uri_list, state.drop_at);
  const bool any = !event["paths"].empty();
  deliver(state, event);
  // The drag is over with the drop; no leave follows it.
  GObjectPtr<GdkDragContext> finished(GDK_DRAG_CONTEXT(g_object_ref(drag)));
  forget_drag(state);
  gtk_drag_finish(finished.get(), any ? TRUE : FALSE, FALSE, time);
}

}  // namespace

void install_native_drop(WebKitWebView* view, HostServices& services) {
  auto* state = new DropState;
  state->services = &services;
  g_object_set_data_full(G_OBJECT(view), "pellum-native-drop", state,
                         [](gpointer d) { delete static_cast<DropState*>(d); });
  // Connected before WebKit's class handlers run, so a drag taken here never reaches them.
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), state);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), state);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), state);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), state);
}

}  // namespace pellum
