/*
 * Reads the login, real name and computer name from GLib and cuts the real name down to what can
 * be shown.
 */
#include "core/desktop/os_user.h"

#include <glib.h>

namespace pellum {
namespace {

std::string_view trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(" \t,");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t,");
  return s.substr(first, last - first + 1);
}

std::string text_or_empty(const char* s) { return s ? std::string(s) : std::string(); }

}  // namespace

std::string shown_user_name(std::string_view real_name, std::string_view login) {
  // The GECOS field may carry office and telephone after commas; the name comes first.
  std::string_view name = real_name.substr(0, real_name.find(','));
  name = trimmed(name);
  // A field such as " ,Room 4" is cut to one blank and trimmed to nothing, so the login is shown.
  if (name.empty() || name == "Unknown") return std::string(login);
  return std::string(name);
}

OsUser current_os_user() {
  OsUser user;
  // Filled before the name, which takes it as its fall-back.
  user.login = text_or_empty(g_get_user_name());
  user.name = shown_user_name(text_or_empty(g_get_real_name()), user.login);
  user.host = text_or_empty(g_get_host_name());
  return user;
}

}  // namespace pellum
