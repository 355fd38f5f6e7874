/*
 * Turns a drag over the window into the page's own JSON event, and that event into the script that
 * delivers it. drag_event picks the fields by event type, reads the paths through
 * paths_from_uri_list and converts the pointer to physical pixels; drag_event_script wraps the
 * finished event in a guarded call. No state is kept between events.
 */
#include "core/desktop/drag_event.h"

#include <cmath>
#include <cstdint>

#include "core/base/path_text.h"
#include "core/bridge/page_scripts.h"

namespace pellum {
namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

std::int64_t to_physical(double logical, double scale) {
  // A NaN or infinite coordinate has no meaningful rounding, so it becomes 0. Otherwise 10.5 at
  // scale 1.5 gives 15.75, which rounds to 16.
  if (!std::isfinite(logical)) return 0;
  return static_cast<std::int64_t>(std::llround(logical * scale));
}

}  // namespace

std::vector<std::string> paths_from_uri_list(std::string_view uri_list) {
  std::vector<std::string> paths;
  while (!uri_list.empty()) {
    // The length is spelled out because a view made from the bare literal would stop at its NUL
    // and hold the line feed alone.
    const std::size_t end = uri_list.find_first_of(std::string_view("\n\0", 2));
    const std::string_view line = trim(uri_list.substr(0, end));
    uri_list.remove_prefix(end == std::string_view::npos ? uri_list.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (auto path = local_path_of_file_uri(line)) paths.push_back(path_for_page(*path));
  }
  return paths;
}

Json drag_event(DragEventType type, std::string_view uri_list, DragPointer pointer) {
  const double scale = std::isfinite(pointer.scale_factor) && pointer.scale_factor > 0 ? pointer.scale_factor : 1.0;
  const Json position = {{"x", to_physical(pointer.x, scale)}, {"y", to_physical(pointer.y, scale)}};
  switch (type) {
    case DragEventType::Enter:
      return {{"type", "enter"}, {"paths", paths_from_uri_list(uri_list)}, {"position", position}};
    case DragEventType::Over: return {{"type", "over"}, {"position", position}};
    case DragEventType::Drop:
      return {{"type", "drop"}, {"paths", paths_from_uri_list(uri_list)}, {"position", position}};
    case DragEventType::Leave: break;
  }
  return {{"type", "leave"}};
}

std::optional<std::string> drag_event_script(const Json& event) {
  return guarded_call_script("window.pellumHost", "window.pellumHost.emitDragDrop", event);
}

}  // namespace pellum
