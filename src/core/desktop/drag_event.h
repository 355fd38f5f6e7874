// Files dragged onto the window reach the page as events of its own form, not
// as the web view's drag events. This turns what GTK hands the window (a
// text/uri-list and a pointer in logical pixels) into that form.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace pellum {

enum class DragEventType { Enter, Over, Drop, Leave };

// The pointer as GTK reports it: widget coordinates in logical pixels, and the
// widget's scale factor (physical pixels per logical pixel).
struct DragPointer {
  double x = 0;
  double y = 0;
  double scale_factor = 1;
};

// The local absolute paths named by a text/uri-list, in order. Lines end in
// CRLF (a bare LF or NUL is accepted too); comment lines ("#…") and blank
// lines are skipped. Only file URIs on this machine count ("file:///p",
// "file://localhost/p", "file:/p"); other schemes, other hosts, and URIs that
// cannot name a local file (a fragment, a bad or NUL escape, an escaped "/")
// are left out. A path that is not UTF-8 is given as its file: URI
// (path_text.h), so that the host can reach the file by its real bytes.
[[nodiscard]] std::vector<std::string> paths_from_uri_list(std::string_view uri_list);

// The page's event:
//   enter: {type, paths, position}   over: {type, position}
//   drop:  {type, paths, position}   leave: {type}
// `position` is {x, y} in whole physical pixels from the web view's top-left
// corner. `uri_list` is read only for enter and drop. A scale factor that is
// not a positive number counts as 1.
[[nodiscard]] Json drag_event(DragEventType type, std::string_view uri_list, DragPointer pointer);

// window.pellumHost && window.pellumHost.emitDragDrop({...});
// Empty when the event cannot be serialised.
[[nodiscard]] std::optional<std::string> drag_event_script(const Json& event);

}  // namespace pellum
