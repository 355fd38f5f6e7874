#include "core/desktop/drag_event.h"

#include <cmath>
#include <cstdint>

#include "core/base/uri_text.h"
#include "core/base/utf8_text.h"
#include "core/bridge/page_scripts.h"

namespace pellum {
namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

// Percent-decodes the path part of a file URI. An escaped "/" or NUL would make
// the path mean something other than what the name said, so such a URI names
// no file at all.
std::optional<std::string> unescape_path(std::string_view escaped) {
  auto bytes = uri_unescape(escaped, "/");
  if (!bytes || bytes->find('\0') != std::string::npos) return std::nullopt;
  return bytes;
}

std::optional<std::string> path_from_file_uri(std::string_view uri) {
  if (!starts_with_ignoring_case(uri, "file:")) return std::nullopt;
  std::string_view rest = uri.substr(5);
  if (rest.find('#') != std::string_view::npos) return std::nullopt;
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !(host.size() == 9 && starts_with_ignoring_case(host, "localhost")))
      return std::nullopt;
    rest.remove_prefix(slash);
  }
  if (!rest.starts_with('/')) return std::nullopt;
  auto bytes = unescape_path(rest);
  if (!bytes) return std::nullopt;
  return decode_utf8_lossy(*bytes);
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
  const double scale =
      std::isfinite(pointer.scale_factor) && pointer.scale_factor > 0 ? pointer.scale_factor : 1.0;
  const Json position = {{"x", to_physical(pointer.x, scale)}, {"y", to_physical(pointer.y, scale)}};
  switch (type) {
    case DragEventType::Enter:
      return {{"type", "enter"}, {"paths", paths_from_uri_list(uri_list)}, {"position", position}};
    case DragEventType::Over:
      return {{"type", "over"}, {"position", position}};
    case DragEventType::Drop:
      return {{"type", "drop"}, {"paths", paths_from_uri_list(uri_list)}, {"position", position}};
    case DragEventType::Leave:
      break;
  }
  return {{"type", "leave"}};
}

std::optional<std::string> drag_event_script(const Json& event) {
  return guarded_call_script("window.pellumHost", "window.pellumHost.emitDragDrop", event);
}

}  // namespace pellum
