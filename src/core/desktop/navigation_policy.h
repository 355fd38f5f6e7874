// What the web view does with a navigation: the main view stays on the app's
// own scheme, and never shows a local file through the file source (an
// archived SVG opened as a document would run its scripts on the app's
// origin); outside addresses that the user clicks go to the system opener.
#pragma once

#include <string_view>

namespace pellum {

// Download: content the page made itself (an object URL of the app's own
// origin) that it hands over as a file; the host saves it where the user says.
enum class NavigationDecision { Allow, OpenExternally, Block, Download };

struct NavigationRequest {
  std::string_view uri;
  bool new_window = false;     // target "_blank" or window.open
  bool link_clicked = false;   // a click on a link, not a script or form
  bool ctrl_or_shift = false;  // the click's modifiers
};

NavigationDecision decide_navigation(const NavigationRequest& request);

// Lower-case scheme of an address, empty when it has none.
std::string_view uri_scheme(std::string_view uri);

// The path of an address that has an authority ("scheme://host/path?query#f"):
// the text from the first "/" after the host up to "?" or "#"; empty otherwise.
std::string_view uri_path(std::string_view uri);

// The program's own page: the app origin's "/index.html", with or without a
// query or fragment. Only it gets the host bridge.
bool is_app_page(std::string_view uri);

}  // namespace pellum
