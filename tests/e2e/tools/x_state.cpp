// Reports what the X server shows, for tests that wait on it instead of pausing.
//
// usage: x_state windows   one line per child window of the root, in stacking
//                          order: "ID OVERRIDE VIEWABLE X Y WIDTH HEIGHT"
//                          (OVERRIDE and VIEWABLE are 0 or 1)
//        x_state held      one line per key or pointer button the server counts
//                          as held down: "key KEYCODE KEYSYM-NAME" or "button N"
//        x_state owner NAME  the window that owns the selection NAME, or 0 (an
//                          XIM server owns "@server=<name>" while it runs)
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstring>

namespace {

int list_windows(Display* display) {
  Window root_return = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count) == 0) {
    std::fprintf(stderr, "x_state: cannot list the root's windows\n");
    return 1;
  }
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes attributes{};
    // A window may be destroyed between the listing and this call; it is then left out.
    if (XGetWindowAttributes(display, children[i], &attributes) == 0) continue;
    std::printf("0x%lx %d %d %d %d %d %d\n", children[i], attributes.override_redirect ? 1 : 0,
                attributes.map_state == IsViewable ? 1 : 0, attributes.x, attributes.y, attributes.width,
                attributes.height);
  }
  if (children != nullptr) XFree(children);
  return 0;
}

// The core keyboard and pointer hold the union of their devices' states, so a
// key left down on the XTEST keyboard (or a button on the XTEST pointer) shows here.
int list_held(Display* display) {
  char keys[32];
  XQueryKeymap(display, keys);
  for (int code = 0; code < 256; ++code) {
    if ((keys[code / 8] & (1 << (code % 8))) == 0) continue;
    const KeySym sym = XkbKeycodeToKeysym(display, static_cast<KeyCode>(code), 0, 0);
    const char* name = sym == NoSymbol ? nullptr : XKeysymToString(sym);
    std::printf("key %d %s\n", code, name != nullptr ? name : "?");
  }
  Window root_return = 0;
  Window child = 0;
  int root_x = 0, root_y = 0, x = 0, y = 0;
  unsigned int mask = 0;
  XQueryPointer(display, DefaultRootWindow(display), &root_return, &child, &root_x, &root_y, &x, &y, &mask);
  const unsigned int buttons[] = {Button1Mask, Button2Mask, Button3Mask, Button4Mask, Button5Mask};
  for (int i = 0; i < 5; ++i) {
    if ((mask & buttons[i]) != 0) std::printf("button %d\n", i + 1);
  }
  return 0;
}

int print_owner(Display* display, const char* selection) {
  std::printf("%lu\n", static_cast<unsigned long>(XGetSelectionOwner(display, XInternAtom(display, selection, False))));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool listing = argc == 2 && (std::strcmp(argv[1], "windows") == 0 || std::strcmp(argv[1], "held") == 0);
  const bool owner = argc == 3 && std::strcmp(argv[1], "owner") == 0;
  if (!listing && !owner) {
    std::fprintf(stderr, "usage: x_state windows|held|owner SELECTION\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "x_state: no display\n");
    return 1;
  }
  const int status = owner                                 ? print_owner(display, argv[2])
                     : std::strcmp(argv[1], "windows") == 0 ? list_windows(display)
                                                            : list_held(display);
  XCloseDisplay(display);
  return status;
}
