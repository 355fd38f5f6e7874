// The program's identity as the desktop sees it: the application id on every
// window (WM_CLASS on X11, app_id on Wayland), the application name, and the
// icon that every window and dialog carries.
#pragma once

namespace pellum {

// Before GTK opens the display: the program name GLib and GDK report, and the
// class of WM_CLASS.
void set_application_id();

// After GTK is initialised and before the first window: the default icon of
// every window (the program's icons, built into it, so a
// build that is not installed shows them as well).
void apply_application_identity();

}  // namespace pellum
