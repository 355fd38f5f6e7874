#include "core/desktop/navigation_policy.h"

#include <glib.h>

#include <string>

#include "core/archive/file_source.h"
#include "core/base/uri_text.h"

namespace pellum {

std::string_view uri_scheme(std::string_view uri) {
  // GLib's reading (RFC 3986: a letter, then letters, digits, "+", "-", "."),
  // lower-cased and interned, so the view stays valid.
  const char* scheme = g_uri_peek_scheme(std::string(uri).c_str());
  return scheme != nullptr ? std::string_view(scheme) : std::string_view();
}

std::string_view uri_path(std::string_view uri) {
  const std::string_view scheme = uri_scheme(uri);
  if (scheme.empty()) return {};
  std::string_view rest = uri.substr(scheme.size() + 1);
  if (!rest.starts_with("//")) return {};
  rest.remove_prefix(2);
  const auto slash = rest.find_first_of("/?#");
  if (slash == std::string_view::npos || rest[slash] != '/') return {};
  rest.remove_prefix(slash);
  return rest.substr(0, rest.find_first_of("?#"));
}

bool is_app_page(std::string_view uri) {
  const std::string page = std::string(kAppOrigin) + "/index.html";
  if (!uri.starts_with(page)) return false;
  const std::string_view rest = uri.substr(page.size());
  // Without this test, "/index.html.bak" would pass as the app's page.
  return rest.empty() || rest.front() == '?' || rest.front() == '#';
}

namespace {

// Any spelling that the scheme handler could serve from the file source,
// whatever host it names and however its path is escaped. A path whose
// escapes do not decode is no page of the program's either: it counts too.
bool names_file_source(std::string_view uri) {
  const std::string_view path = uri_path(uri);
  if (path.starts_with(kFileSourcePrefix)) return true;
  const auto decoded = uri_unescape(path);
  return !decoded || decoded->starts_with(kFileSourcePrefix);
}

}  // namespace

NavigationDecision decide_navigation(const NavigationRequest& request) {
  const std::string_view scheme = uri_scheme(request.uri);
  const bool external = scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";

  if (request.new_window || (request.ctrl_or_shift && scheme != "blob"))
    return external && (request.link_clicked || request.new_window) ? NavigationDecision::OpenExternally
                                                                    : NavigationDecision::Block;
  if (scheme == "pellum") return names_file_source(request.uri) ? NavigationDecision::Block : NavigationDecision::Allow;
  if (scheme == "blob" && request.uri.starts_with("blob:pellum://app/")) return NavigationDecision::Download;
  if (request.uri == "about:blank") return NavigationDecision::Allow;
  if (external && request.link_clicked) return NavigationDecision::OpenExternally;
  return NavigationDecision::Block;
}

}  // namespace pellum
