// Starts an installed program the way the desktop does: finds its desktop
// entry by application id among the installed applications, resolves the
// entry's icon in the icon theme, and launches the entry's command.
// usage: launch_desktop_entry APP_ID
// Prints "icon PATH" and then "pid PID" of the started process; exit 1 with a
// reason on stderr when the entry, its icon or the launch is missing.
#include <gio/gdesktopappinfo.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

namespace {

void print_pid(GDesktopAppInfo*, GPid pid, gpointer started) {
  *static_cast<GPid*>(started) = pid;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: launch_desktop_entry APP_ID\n");
    return 2;
  }
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  const std::string app_id = argv[1];
  g_autoptr(GDesktopAppInfo) info = g_desktop_app_info_new((app_id + ".desktop").c_str());
  if (info == nullptr) {
    std::fprintf(stderr, "%s.desktop is not among the installed applications\n", app_id.c_str());
    return 1;
  }
  if (!g_app_info_should_show(G_APP_INFO(info))) {
    std::fprintf(stderr, "the desktop entry is hidden from the application list\n");
    return 1;
  }

  GIcon* icon = g_app_info_get_icon(G_APP_INFO(info));
  if (icon == nullptr || !G_IS_THEMED_ICON(icon)) {
    std::fprintf(stderr, "the desktop entry names no themed icon\n");
    return 1;
  }
  g_autoptr(GtkIconInfo) found = gtk_icon_theme_lookup_by_gicon(gtk_icon_theme_get_default(), icon, 48, GTK_ICON_LOOKUP_FORCE_SIZE);
  if (found == nullptr || gtk_icon_info_get_filename(found) == nullptr) {
    std::fprintf(stderr, "the icon of the desktop entry is not in the icon theme\n");
    return 1;
  }
  std::printf("icon %s\n", gtk_icon_info_get_filename(found));

  GPid started = 0;
  g_autoptr(GError) error = nullptr;
  g_autoptr(GdkAppLaunchContext) context = gdk_display_get_app_launch_context(gdk_display_get_default());
  const gboolean launched = g_desktop_app_info_launch_uris_as_manager(
      info, nullptr, G_APP_LAUNCH_CONTEXT(context), G_SPAWN_SEARCH_PATH, nullptr, nullptr, print_pid, &started, &error);
  if (!launched || started == 0) {
    std::fprintf(stderr, "launch failed: %s\n", error != nullptr ? error->message : "no process");
    return 1;
  }
  std::printf("pid %d\n", static_cast<int>(started));
  return 0;
}
