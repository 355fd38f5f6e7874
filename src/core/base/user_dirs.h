// The current user's own folders, found without trusting the environment to
// be complete: HOME may be unset, empty, relative or not UTF-8.
#pragma once

#include <filesystem>
#include <optional>

#include "core/base/result.h"

namespace pellum {

// HOME when it holds an absolute path (its bytes as they are: any bytes but
// NUL make a path on Linux), else the home folder the account database gives
// for the effective user, else nothing.
[[nodiscard]] std::optional<std::filesystem::path> home_folder();

// The home folder for a path that has to travel to the page and back as text
// (the archive root): the first of HOME and the account database's home that
// is absolute and valid UTF-8. A folder whose name is not UTF-8 cannot be
// named in the page's text without changing it, so it is passed over, and
// with no such folder the failure says why.
[[nodiscard]] Result<std::filesystem::path> home_folder_as_text();

// XDG_CACHE_HOME when it is absolute, else <home>/.cache; nothing without a home.
[[nodiscard]] std::optional<std::filesystem::path> user_cache_folder();

}  // namespace pellum
