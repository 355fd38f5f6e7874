/*
 * Builds the updater's settings from the product site and the running system, using lookups that
 * report errors through a code instead of throwing.
 */
#include "core/update/update_config.h"

#include <system_error>

#include "core/desktop/app_identity.h"

namespace pellum {

std::string update_user_agent() { return "Pellum-Lab/" + std::string(kVersion); }

UpdateConfig default_update_config() {
  UpdateConfig config;
  config.site = product_site();
  // Only an automation build can make product_site() a plain-HTTP address.
  if (config.site.starts_with("http://")) config.plain_http_origin = config.site;

  std::error_code ec;
  config.temp_dir = std::filesystem::temp_directory_path(ec);
  if (ec) config.temp_dir = "/tmp";

#ifdef _WIN32
  config.handoff = HandoffKind::WindowsScriptHost;
#else
  config.handoff = HandoffKind::PackageInstaller;
  // The link names the running executable; if it cannot be read, program_path stays empty.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) config.program_path = exe;
#endif
  return config;
}

}  // namespace pellum
