#include "core/desktop/render_acceleration.h"

#include <algorithm>
#include <cctype>

namespace pellum {
namespace {

std::string lowered(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (!std::isspace(static_cast<unsigned char>(c)))
      out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return out;
}

bool is_one_of(std::string_view value, std::initializer_list<std::string_view> words) {
  return std::ranges::find(words, value) != words.end();
}

}  // namespace

RenderDecision choose_render_path(const DisplayFacts& facts) {
  const std::string wanted = lowered(facts.override_value);
  if (is_one_of(wanted, {"on", "1", "yes", "true"}))
    return {RenderPath::Hardware, "asked for by PELLUM_HARDWARE_ACCELERATION"};
  if (is_one_of(wanted, {"off", "0", "no", "false"}))
    return {RenderPath::Software, "turned off by PELLUM_HARDWARE_ACCELERATION"};

  // Mesa would draw in software anyway; the buffers would still have to be shared.
  const std::string software = lowered(facts.gl_always_software);
  if (!software.empty() && !is_one_of(software, {"0", "false", "no"}))
    return {RenderPath::Software, "LIBGL_ALWAYS_SOFTWARE is set"};

  if (!facts.render_node_usable) return {RenderPath::Software, "no usable GPU render node"};
  switch (facts.kind) {
    case DisplayKind::Wayland:
      // Wayland compositors that run on a GPU take client buffers (linux-dmabuf).
      return {RenderPath::Hardware, "Wayland display with a GPU render node"};
    case DisplayKind::X11:
      // Xvfb, Xvnc and X forwarded over SSH offer no DRI3.
      if (facts.x_server_has_dri3) return {RenderPath::Hardware, "X server shares GPU buffers (DRI3)"};
      return {RenderPath::Software, "X server cannot take GPU buffers (no DRI3)"};
    case DisplayKind::Other: break;
  }
  return {RenderPath::Software, "display kind unknown"};
}

}  // namespace pellum
