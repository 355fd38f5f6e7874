#include "core/update/update_config.h"

#include <unistd.h>

#include <string>
#include <system_error>

#include "core/base/user_dirs.h"
#include "core/desktop/app_identity.h"

namespace pellum {

std::filesystem::path user_download_dir(const std::filesystem::path& temp_dir) {
  // The user's cache folder, where no other account can put or take a file.
  if (auto cache = user_cache_folder()) return *cache / std::string(kAppIdentifier) / "lab-update";
  // Without a home: a folder of this user's own in the shared temporary folder
  // (taken only when it is theirs, see run_update_download).
  return temp_dir / ("pellum-lab-update-" + std::to_string(::geteuid()));
}

std::string update_user_agent() { return "Pellum-Lab/" + std::string(kVersion); }

UpdateConfig default_update_config() {
  UpdateConfig config;
  config.site = product_site();
  // Only an automation build can make product_site() a plain-HTTP address.
  if (config.site.starts_with("http://")) config.plain_http_origin = config.site;

  std::error_code ec;
  config.temp_dir = std::filesystem::temp_directory_path(ec);
  if (ec) config.temp_dir = "/tmp";
  config.download_dir = user_download_dir(config.temp_dir);

#ifdef _WIN32
  config.handoff = HandoffKind::WindowsScriptHost;
#else
  config.handoff = HandoffKind::PackageInstaller;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) config.program_path = exe;
#endif
  return config;
}

}  // namespace pellum
