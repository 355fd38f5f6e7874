#include "core/desktop/drag_event.h"

#include <glib.h>

#include <cmath>
#include <cstdint>

#include "core/base/c_owner.h"
#include "core/base/utf8_text.h"
#include "core/bridge/page_scripts.h"

namespace pellum {
namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// GLib reads the URI: "file:" with a path, an optional host, no fragment, and
// escapes that decode to neither "/" nor NUL (either would make the path mean
// something other than what the name said). Only this machine's files count.
std::optional<std::string> path_from_file_uri(std::string_view uri) {
  const std::string text(uri);
  gchar* host = nullptr;
  const COwner<char, g_free> path(g_filename_from_uri(text.c_str(), &host, nullptr));
  const COwner<char, g_free> owned_host(host);
  if (!path) return std::nullopt;
  if (host != nullptr && *host != '\0' && g_ascii_strcasecmp(host, "localhost") != 0) return std::nullopt;
  return decode_utf8_lossy(path.get());
}

std::int64_t to_physical(double logical, double scale) {
  if (!std::isfinite(logical)) return 0;
  return static_cast<std::int64_t>(std::llround(logical * scale));
}

}  // namespace

std::vector<std::string> paths_from_uri_list(std::string_view uri_list) {
  std::vector<std::string> paths;
  while (!uri_list.empty()) {
    const std::size_t end = uri_list.find_first_of(std::string_view("\n\0", 2));
    const std::string_view line = trim(uri_list.substr(0, end));
    uri_list.remove_prefix(end == std::string_view::npos ? uri_list.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (auto path = path_from_file_uri(line)) paths.push_back(std::move(*path));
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
