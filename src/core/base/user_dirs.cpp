/*
 * Finds the user's home and cache folders from the environment first and the account database
 * second. An environment value that is unset, empty or relative is skipped rather than resolved
 * against the working directory. Nothing is remembered between calls, so each one reads the
 * environment again.
 */
#include "core/base/user_dirs.h"

#include <glib.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace pellum {
namespace fs = std::filesystem;
namespace {

bool is_absolute(const char* value) { return value != nullptr && value[0] == '/'; }

// The account database's home of the effective user (what GLib and the shell
// fall back to as well).
std::optional<fs::path> account_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  // ERANGE means the record did not fit, so the buffer doubles and the lookup repeats, giving up
  // once it has reached 1 MiB.
  while (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
         buffer.size() < (1u << 20))
    buffer.resize(buffer.size() * 2);
  if (found == nullptr || !is_absolute(found->pw_dir)) return std::nullopt;
  // pw_dir points into the local buffer, so the path has to copy it before returning.
  return fs::path(found->pw_dir);
}

bool is_text(const std::string& bytes) {
  return g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
}

}  // namespace

std::optional<fs::path> home_folder() {
  if (const char* home = std::getenv("HOME"); is_absolute(home)) return fs::path(home);
  return account_home();
}

Result<fs::path> home_folder_as_text() {
  const char* home = std::getenv("HOME");
  if (is_absolute(home) && is_text(home)) return fs::path(home);
  auto account = account_home();
  if (account && is_text(account->string())) return *account;
  // Reaching this with either home present means it was absolute but not UTF-8; the not_found
  // below is for no home at all.
  if (is_absolute(home) || account) return fail("主目录的路径不是有效的 UTF-8 文本，请选择数据目录");
  return fail(FailureKind::not_found, "找不到当前用户的主目录，请选择数据目录");
}

std::optional<fs::path> user_cache_folder() {
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); is_absolute(cache)) return fs::path(cache);
  auto home = home_folder();
  if (!home) return std::nullopt;
  return *home / ".cache";
}

}  // namespace pellum
