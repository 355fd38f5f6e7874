// Who is using this installation, as the system knows it: shown beside each
// version of a record the page keeps, so that a shared archive tells its
// editors apart.
#pragma once

#include <string>
#include <string_view>

namespace pellum {

struct OsUser {
  std::string name;   // the account's real name, else its login name
  std::string login;  // the login name
  std::string host;   // this computer's name
};

// `real_name` as the system gives it: GLib answers "Unknown" when the account
// has none, and an account's real name may be blank.
[[nodiscard]] std::string shown_user_name(std::string_view real_name, std::string_view login);

[[nodiscard]] OsUser current_os_user();

}  // namespace pellum
