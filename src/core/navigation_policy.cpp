/*
 * Sorts a navigation by its scheme, by how it was started and by whether it wants a new window;
 * decide_navigation lower-cases what uri_scheme returns before comparing it.
 */
#include "core/navigation_policy.h"

#include <cctype>
#include <string>

namespace pellum {

std::string_view uri_scheme(std::string_view uri) {
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  for (std::size_t i = 0; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(uri[i]);
    // A colon that follows any other character does not end a scheme, so "/a:b" has none.
    if (!(std::isalnum(c) || c == '+' || c == '-' || c == '.')) return {};
  }
  return uri.substr(0, colon);
}

NavigationDecision decide_navigation(const NavigationRequest& request) {
  std::string scheme(uri_scheme(request.uri));
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const bool external = scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";

  // Decided before the pellum check below, so a new window or modified click never gets Allow,
  // even for the app's own addresses.
  if (request.new_window || request.ctrl_or_shift)
    return external && (request.link_clicked || request.new_window) ? NavigationDecision::OpenExternally
                                                                    : NavigationDecision::Block;
  if (scheme == "pellum") return NavigationDecision::Allow;
  if (request.uri == "about:blank") return NavigationDecision::Allow;
  if (external && request.link_clicked) return NavigationDecision::OpenExternally;
  return NavigationDecision::Block;
}

}  // namespace pellum
