// What the web view does with a navigation: the main view stays on the app's
// own scheme; outside addresses that the user clicks go to the system opener.
#pragma once

#include <string_view>

namespace pellum {

enum class NavigationDecision { Allow, OpenExternally, Block };

struct NavigationRequest {
  std::string_view uri;
  bool new_window = false;      // target "_blank" or window.open
  bool link_clicked = false;    // a click on a link, not a script or form
  bool ctrl_or_shift = false;   // the click's modifiers
};

NavigationDecision decide_navigation(const NavigationRequest& request);

// Lower-case scheme of an address, empty when it has none.
std::string_view uri_scheme(std::string_view uri);

}  // namespace pellum
