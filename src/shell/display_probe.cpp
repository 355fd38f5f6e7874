/*
 * Fills a DisplayFacts from two environment variables, the type of the GDK display and the device
 * nodes under /dev/dri. Each backend's check is compiled in only where GDK has that backend, and a
 * null display passes both checks by. The search for a render node comes last because it depends
 * on the kind set before it.
 */
#include "shell/display_probe.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace pellum {
namespace {

// DRM numbers render nodes from 128 upwards, 64 of them.
bool render_node_usable() {
  for (int minor = 128; minor < 192; ++minor) {
    const std::string node = "/dev/dri/renderD" + std::to_string(minor);
    // Opening for reading and writing tests this user's permission as well as the node's
    // existence. A gap in the numbering or a refused node just leads to the next one.
    const int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
  }
  return false;
}

std::string env(std::string_view name) {
  const char* value = g_getenv(std::string(name).c_str());
  return value != nullptr ? value : "";
}

}  // namespace

DisplayFacts probe_display(GdkDisplay* display) {
  DisplayFacts facts;
  facts.override_value = env(kAccelerationOverrideVariable);
  facts.gl_always_software = env("LIBGL_ALWAYS_SOFTWARE");
#ifdef GDK_WINDOWING_X11
  if (display != nullptr && GDK_IS_X11_DISPLAY(display)) {
    facts.kind = DisplayKind::X11;
    int opcode = 0;
    int event = 0;
    int error = 0;
    facts.x_server_has_dri3 =
        XQueryExtension(gdk_x11_display_get_xdisplay(display), "DRI3", &opcode, &event, &error) != False;
  }
#endif
#ifdef GDK_WINDOWING_WAYLAND
  if (display != nullptr && GDK_IS_WAYLAND_DISPLAY(display)) facts.kind = DisplayKind::Wayland;
#endif
  // Only worth a look when the display could use it.
  if (facts.kind != DisplayKind::Other) facts.render_node_usable = render_node_usable();
  return facts;
}

}  // namespace pellum
