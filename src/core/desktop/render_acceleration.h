// Whether the web view may draw through the GPU on this display.
//
// The accelerated path hands each frame from the web process to the window as
// a GPU buffer. Where the display cannot take such buffers (a virtual X server
// such as Xvfb, remote X, a virtual machine without a 3D device) WebKit still
// picks that path and then delivers no frames at all: nothing is painted and
// requestAnimationFrame callbacks never run. So the GPU is used only when the
// display can plainly share buffers with a real render device, and software
// drawing, which works everywhere, is the fall-back.
#pragma once

#include <string>
#include <string_view>

namespace pellum {

enum class DisplayKind { X11, Wayland, Other };

// What the window's display and the environment say; gathered by the shell.
struct DisplayFacts {
  DisplayKind kind = DisplayKind::Other;
  // A DRI render node (/dev/dri/renderD*) that this user can open for reading and writing.
  bool render_node_usable = false;
  // X11 only: the server offers DRI3, the extension through which clients hand it GPU buffers.
  bool x_server_has_dri3 = false;
  // The value of PELLUM_HARDWARE_ACCELERATION ("on" or "off" decide; anything else is ignored).
  std::string override_value;
  // The value of LIBGL_ALWAYS_SOFTWARE: Mesa's own switch to software rendering.
  std::string gl_always_software;
};

enum class RenderPath { Software, Hardware };

struct RenderDecision {
  RenderPath path = RenderPath::Software;
  std::string_view reason;
};

[[nodiscard]] RenderDecision choose_render_path(const DisplayFacts& facts);

// The environment variable that overrides the decision ("on" or "off").
inline constexpr std::string_view kAccelerationOverrideVariable = "PELLUM_HARDWARE_ACCELERATION";

}  // namespace pellum
