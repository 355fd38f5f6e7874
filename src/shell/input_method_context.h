// The web view's input method context: GTK's input methods (XIM, IBus, Fcitx,
// the simple compose table) behind WebKit's context interface, talking to the
// input method through the toplevel's window.
//
// WebKit's own context gives the input method the web view's GdkWindow as its
// client window. The XIM module asks for that window's X id, which turns the
// client-side window into a native X child window; WebKit's software drawing
// then never reaches the screen again (the page keeps running, the X screen
// keeps the last frame). The toplevel already has an X window of its own, so
// handing it over instead leaves the web view's window as it is; the pre-edit
// position is translated into the toplevel's coordinates to match.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace pellum {

// A new context for `view` (not yet attached; the caller passes it to
// webkit_web_view_set_input_method_context and drops its reference).
[[nodiscard]] WebKitInputMethodContext* input_method_context_new(GtkWidget* view);

}  // namespace pellum
