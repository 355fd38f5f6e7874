/*
 * Bridges WebKit's input method interface to a GTK input method. Calls from WebKit (keys, focus,
 * caret area, surrounding text) enter through the class's virtual methods and are forwarded to the
 * GTK context; what that context reports comes back through signal handlers, which re-emit it as
 * WebKit signals on the same object. Both directions share one instance, which holds the GTK
 * context, a weak link to the view, the last client window and a copy of the text around the
 * caret. The instance is created first and given its view afterwards, and disposal cuts the links
 * before the memory goes.
 */
#include "shell/input_method_context.h"

#include <cstring>

#include "core/desktop/preedit_text.h"

namespace {

struct PellumInputMethodContext {
  // Must stay the first member: GObject casts between parent and derived pointers rely on both
  // starting at the same address.
  WebKitInputMethodContext parent_instance;
  // GTK's chooser of input methods: the module named by GTK_IM_MODULE, else
  // the one the locale prefers (XIM in Chinese, Japanese and Korean), else the
  // simple compose table. Owned.
  GtkIMContext* im;
  // The web view whose editing this serves; a weak pointer, cleared when it goes.
  GtkWidget* view;
  // The window handed to the input method: the view's toplevel's, or null.
  GdkWindow* client_window;
  // The text around the caret as WebKit last reported it, in case the input
  // method asks for it.
  gchar* surrounding;
  // Byte index into surrounding, clamped to its length when stored.
  gint surrounding_cursor;
};

struct PellumInputMethodContextClass {
  WebKitInputMethodContextClass parent_class;
};

GType pellum_input_method_context_get_type();
#define PELLUM_INPUT_METHOD_CONTEXT(obj) \
  (G_TYPE_CHECK_INSTANCE_CAST((obj), pellum_input_method_context_get_type(), PellumInputMethodContext))

// Generates the get_type function and the parent_class pointer that dispose and finalize chain up
// through, and ties in the _init and _class_init functions by their name prefix, so those names
// must match.
G_DEFINE_TYPE(PellumInputMethodContext, pellum_input_method_context, WEBKIT_TYPE_INPUT_METHOD_CONTEXT)

PellumInputMethodContext* self_of(WebKitInputMethodContext* context) { return PELLUM_INPUT_METHOD_CONTEXT(context); }

// The toplevel's window, once it exists; the input method follows it when the
// view moves to another toplevel.
void update_client_window(PellumInputMethodContext* self) {
  // Stays null when the view is gone, sits in no toplevel, or the toplevel is not realized yet; a
  // later focus or caret call then picks the window up. gtk_widget_get_toplevel returns the
  // topmost ancestor even if that is no window, hence the extra check.
  GdkWindow* wanted = nullptr;
  if (self->view != nullptr) {
    GtkWidget* toplevel = gtk_widget_get_toplevel(self->view);
    if (toplevel != nullptr && gtk_widget_is_toplevel(toplevel)) wanted = gtk_widget_get_window(toplevel);
  }
  // This runs on each caret move, so the input method hears of the window only when it changes.
  if (wanted == self->client_window) return;
  gtk_im_context_set_client_window(self->im, wanted);
  self->client_window = wanted;
}

void on_commit(GtkIMContext*, const char* text, PellumInputMethodContext* self) {
  g_signal_emit_by_name(self, "committed", text);
}

void on_preedit_start(GtkIMContext*, PellumInputMethodContext* self) { g_signal_emit_by_name(self, "preedit-started"); }

void on_preedit_changed(GtkIMContext*, PellumInputMethodContext* self) {
  g_signal_emit_by_name(self, "preedit-changed");
}

void on_preedit_end(GtkIMContext*, PellumInputMethodContext* self) { g_signal_emit_by_name(self, "preedit-finished"); }

// Returning FALSE tells the input method that no text is known, which holds until the first
// notify_surrounding. The stored copy ends in NUL, so -1 lets GTK measure it.
gboolean on_retrieve_surrounding(GtkIMContext* im, PellumInputMethodContext* self) {
  if (self->surrounding == nullptr) return FALSE;
  gtk_im_context_set_surrounding(im, self->surrounding, -1, self->surrounding_cursor);
  return TRUE;
}

gboolean on_delete_surrounding(GtkIMContext*, gint offset, gint n_chars, PellumInputMethodContext* self) {
  // Refused before the cast, which would turn -1 into 4294967295 characters to delete.
  if (n_chars < 0) return FALSE;
  g_signal_emit_by_name(self, "delete-surrounding", offset, static_cast<guint>(n_chars));
  return TRUE;
}

GtkInputPurpose gtk_purpose(WebKitInputPurpose purpose) {
  switch (purpose) {
    case WEBKIT_INPUT_PURPOSE_DIGITS: return GTK_INPUT_PURPOSE_DIGITS;
    case WEBKIT_INPUT_PURPOSE_NUMBER: return GTK_INPUT_PURPOSE_NUMBER;
    case WEBKIT_INPUT_PURPOSE_PHONE: return GTK_INPUT_PURPOSE_PHONE;
    case WEBKIT_INPUT_PURPOSE_URL: return GTK_INPUT_PURPOSE_URL;
    case WEBKIT_INPUT_PURPOSE_EMAIL: return GTK_INPUT_PURPOSE_EMAIL;
    case WEBKIT_INPUT_PURPOSE_PASSWORD: return GTK_INPUT_PURPOSE_PASSWORD;
    // Free form shares the final return with any value not named above.
    case WEBKIT_INPUT_PURPOSE_FREE_FORM: break;
  }
  return GTK_INPUT_PURPOSE_FREE_FORM;
}

// Translates flag by flag, so the two enums need not agree on bit values; a flag without a line
// here is dropped.
GtkInputHints gtk_hints(WebKitInputHints hints) {
  unsigned out = GTK_INPUT_HINT_NONE;
  if ((hints & WEBKIT_INPUT_HINT_SPELLCHECK) != 0) out |= GTK_INPUT_HINT_SPELLCHECK;
  if ((hints & WEBKIT_INPUT_HINT_LOWERCASE) != 0) out |= GTK_INPUT_HINT_LOWERCASE;
  if ((hints & WEBKIT_INPUT_HINT_UPPERCASE_CHARS) != 0) out |= GTK_INPUT_HINT_UPPERCASE_CHARS;
  if ((hints & WEBKIT_INPUT_HINT_UPPERCASE_WORDS) != 0) out |= GTK_INPUT_HINT_UPPERCASE_WORDS;
  if ((hints & WEBKIT_INPUT_HINT_UPPERCASE_SENTENCES) != 0) out |= GTK_INPUT_HINT_UPPERCASE_SENTENCES;
  if ((hints & WEBKIT_INPUT_HINT_INHIBIT_OSK) != 0) out |= GTK_INPUT_HINT_INHIBIT_OSK;
  return static_cast<GtkInputHints>(out);
}

// WebKit sets purpose and hints on its context for each focused field; a
// password field, for one, turns the input method off.
void on_purpose_or_hints(GObject*, GParamSpec*, PellumInputMethodContext* self) {
  auto* context = WEBKIT_INPUT_METHOD_CONTEXT(self);
  // Either notification writes both properties. If WebKit changes the two in turn, the first call
  // may pair a new purpose with old hints, and the second puts that right.
  g_object_set(self->im, "input-purpose", gtk_purpose(webkit_input_method_context_get_input_purpose(context)),
               "input-hints", gtk_hints(webkit_input_method_context_get_input_hints(context)), nullptr);
}

void set_enable_preedit(WebKitInputMethodContext* context, gboolean enabled) {
  gtk_im_context_set_use_preedit(self_of(context)->im, enabled);
}

// Each out parameter may be null. The caller owns the text and the underline list it receives.
void get_preedit(WebKitInputMethodContext* context, gchar** text, GList** underlines, guint* cursor_offset) {
  gchar* preedit = nullptr;
  PangoAttrList* attributes = nullptr;
  gint cursor = 0;
  gtk_im_context_get_preedit_string(self_of(context)->im, &preedit, &attributes, &cursor);
  if (underlines != nullptr) {
    *underlines = nullptr;
    if (attributes != nullptr) {
      const std::string_view value(preedit != nullptr ? preedit : "");
      PangoAttrIterator* it = pango_attr_list_get_iterator(attributes);
      // The iterator already stands on the first range, so the test comes last; `continue` jumps
      // to that test and still advances. Marks are prepended and reversed afterwards, which keeps
      // text order without walking the list on each insertion.
      do {
        auto* underline = reinterpret_cast<PangoAttrInt*>(pango_attr_iterator_get(it, PANGO_ATTR_UNDERLINE));
        if (underline == nullptr || underline->value == PANGO_UNDERLINE_NONE) continue;
        gint start = 0;
        gint end = 0;
        pango_attr_iterator_range(it, &start, &end);
        // Pango counts bytes, WebKit's underlines count characters: in "éa", bytes 0 to 3 are
        // characters 0 to 2.
        const pellum::CharRange range = pellum::preedit_char_range(value, start, end);
        if (range.end <= range.start) continue;
        WebKitInputMethodUnderline* mark = webkit_input_method_underline_new(range.start, range.end);
        if (auto* color = reinterpret_cast<PangoAttrColor*>(pango_attr_iterator_get(it, PANGO_ATTR_UNDERLINE_COLOR))) {
          // Pango's 16-bit channels become fractions: 65535 gives 1.0, 32768 about 0.5. The
          // underline is opaque.
          const GdkRGBA rgba{color->color.red / 65535.0, color->color.green / 65535.0, color->color.blue / 65535.0,
                             1.0};
          webkit_input_method_underline_set_color(mark, &rgba);
        }
        *underlines = g_list_prepend(*underlines, mark);
      } while (pango_attr_iterator_next(it));
      pango_attr_iterator_destroy(it);
      *underlines = g_list_reverse(*underlines);
    }
  }
  if (attributes != nullptr) pango_attr_list_unref(attributes);
  if (cursor_offset != nullptr) *cursor_offset = cursor > 0 ? static_cast<guint>(cursor) : 0;
  // Ownership passes to the caller, or the string is freed here when nobody wants it.
  if (text != nullptr) *text = preedit;
  else g_free(preedit);
}

// TRUE means the input method consumed the key. Its commit and pre-edit signals can fire before
// this returns.
gboolean filter_key_event(WebKitInputMethodContext* context, GdkEventKey* event) {
  return gtk_im_context_filter_keypress(self_of(context)->im, event);
}

void notify_focus_in(WebKitInputMethodContext* context) {
  PellumInputMethodContext* self = self_of(context);
  // Set before focus-in, so the input method starts with the current toplevel's window.
  update_client_window(self);
  gtk_im_context_focus_in(self->im);
}

void notify_focus_out(WebKitInputMethodContext* context) { gtk_im_context_focus_out(self_of(context)->im); }

// WebKit gives the caret in the view's coordinates; the input method places
// its candidate window relative to its client window, the toplevel's.
void notify_cursor_area(WebKitInputMethodContext* context, int x, int y, int width, int height) {
  PellumInputMethodContext* self = self_of(context);
  update_client_window(self);
  if (self->view == nullptr || self->client_window == nullptr) return;
  gint tx = x;
  gint ty = y;
  // Only the origin moves: with the view 30 pixels below the toplevel's top, a caret at (10, 20)
  // becomes (10, 50). On failure the previous location stays.
  if (!gtk_widget_translate_coordinates(self->view, gtk_widget_get_toplevel(self->view), x, y, &tx, &ty)) return;
  const GdkRectangle area{tx, ty, width, height};
  gtk_im_context_set_cursor_location(self->im, &area);
}

void notify_surrounding(WebKitInputMethodContext* context, const gchar* text, guint length, guint cursor_index, guint) {
  PellumInputMethodContext* self = self_of(context);
  g_free(self->surrounding);
  // Sizes are in bytes; G_MAXUINT marks NUL-terminated text. Null text is stored as an empty
  // string, so on_retrieve_surrounding then answers TRUE with no text.
  const gsize size = text == nullptr ? 0 : (length == G_MAXUINT ? std::strlen(text) : length);
  self->surrounding = g_strndup(text != nullptr ? text : "", size);
  // A caret past the end is pulled back: index 7 in "abc" becomes 3.
  self->surrounding_cursor = static_cast<gint>(cursor_index <= size ? cursor_index : size);
  gtk_im_context_set_surrounding(self->im, self->surrounding, static_cast<gint>(size), self->surrounding_cursor);
}

void reset(WebKitInputMethodContext* context) { gtk_im_context_reset(self_of(context)->im); }

// Runs inside g_object_new, before the view is set. The handlers receive self as a plain pointer
// without a reference, so dispose has to disconnect those on the GTK context.
void pellum_input_method_context_init(PellumInputMethodContext* self) {
  self->im = gtk_im_multicontext_new();
  g_signal_connect(self->im, "commit", G_CALLBACK(on_commit), self);
  g_signal_connect(self->im, "preedit-start", G_CALLBACK(on_preedit_start), self);
  g_signal_connect(self->im, "preedit-changed", G_CALLBACK(on_preedit_changed), self);
  g_signal_connect(self->im, "preedit-end", G_CALLBACK(on_preedit_end), self);
  g_signal_connect(self->im, "retrieve-surrounding", G_CALLBACK(on_retrieve_surrounding), self);
  g_signal_connect(self->im, "delete-surrounding", G_CALLBACK(on_delete_surrounding), self);
  g_signal_connect(self, "notify::input-purpose", G_CALLBACK(on_purpose_or_hints), self);
  g_signal_connect(self, "notify::input-hints", G_CALLBACK(on_purpose_or_hints), self);
}

// GObject may dispose an object more than once, so each link is checked and then cleared.
void dispose(GObject* object) {
  PellumInputMethodContext* self = PELLUM_INPUT_METHOD_CONTEXT(object);
  if (self->im != nullptr) {
    // Comes before the release: another holder of the GTK context could keep it alive, and its
    // signals would then reach a dead object.
    g_signal_handlers_disconnect_by_data(self->im, self);
    gtk_im_context_set_client_window(self->im, nullptr);
    g_clear_object(&self->im);
  }
  self->client_window = nullptr;
  if (self->view != nullptr) {
    // Without this, GObject would write null into this object's freed memory when the view goes.
    g_object_remove_weak_pointer(G_OBJECT(self->view), reinterpret_cast<gpointer*>(&self->view));
    self->view = nullptr;
  }
  G_OBJECT_CLASS(pellum_input_method_context_parent_class)->dispose(object);
}

// Runs once, after dispose; g_free accepts null if no text was ever reported.
void finalize(GObject* object) {
  g_free(PELLUM_INPUT_METHOD_CONTEXT(object)->surrounding);
  G_OBJECT_CLASS(pellum_input_method_context_parent_class)->finalize(object);
}

void pellum_input_method_context_class_init(PellumInputMethodContextClass* klass) {
  GObjectClass* object = G_OBJECT_CLASS(klass);
  object->dispose = dispose;
  object->finalize = finalize;
  WebKitInputMethodContextClass* context = WEBKIT_INPUT_METHOD_CONTEXT_CLASS(klass);
  context->set_enable_preedit = set_enable_preedit;
  context->get_preedit = get_preedit;
  context->filter_key_event = filter_key_event;
  context->notify_focus_in = notify_focus_in;
  context->notify_focus_out = notify_focus_out;
  context->notify_cursor_area = notify_cursor_area;
  context->notify_surrounding = notify_surrounding;
  context->reset = reset;
}

}  // namespace

namespace pellum {

WebKitInputMethodContext* input_method_context_new(GtkWidget* view) {
  auto* self = PELLUM_INPUT_METHOD_CONTEXT(g_object_new(pellum_input_method_context_get_type(), nullptr));
  self->view = view;
  // Weak because the view holds this context once attached; a strong reference back would keep
  // both alive for ever. The view must not be null here.
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&self->view));
  return WEBKIT_INPUT_METHOD_CONTEXT(self);
}

}  // namespace pellum
