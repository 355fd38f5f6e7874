#include "shell/app_identity_gtk.h"

#include <gtk/gtk.h>

#include <string>

#include "core/desktop/app_identity.h"

extern "C" void pellum_icons_register_resource(void);

namespace pellum {
namespace {

// Rendered from icons/ at build time (see CMakeLists.txt). Larger sizes stay out
// of the window property: 512 px alone would be a megabyte on every window.
constexpr const char* kIconResourcePrefix = PELLUM_ICON_RESOURCE_PREFIX;
constexpr const char* kIconSizes[] = {"16", "24", "32", "48", "64", "128"};

}  // namespace

void set_application_id() {
  const std::string id(kAppIdentifier);
  // Also the Wayland app_id: the desktop matches the window to the desktop entry by it.
  g_set_prgname(id.c_str());
  // Called again after GTK's start-up; GLib warns when the name is set twice.
  const std::string name(kProductName);
  if (const char* current = g_get_application_name(); current == nullptr || name != current)
    g_set_application_name(name.c_str());
  // GDK would capitalise the first letter; the desktop entry's StartupWMClass is
  // the id itself. Set before the display opens: GDK's hidden leader window,
  // the first window of the program, takes the class then.
  gdk_set_program_class(id.c_str());
}

void apply_application_identity() {
  pellum_icons_register_resource();
  GList* icons = nullptr;
  for (const char* size : kIconSizes) {
    const std::string path = std::string(kIconResourcePrefix) + size + ".png";
    if (GdkPixbuf* icon = gdk_pixbuf_new_from_resource(path.c_str(), nullptr)) icons = g_list_append(icons, icon);
  }
  // Message boxes and file choosers are windows too: the default covers them all.
  gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
}

}  // namespace pellum
