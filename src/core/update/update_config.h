// Where the updater talks to and writes to. The program uses
// default_update_config(); tests build their own to point at a local server
// and private directories.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/base/replacement_file.h"
#include "core/update/http_client.h"

namespace pellum {

// How the installer is started once the program has ended.
enum class HandoffKind {
  // A .vbs launcher opened through the system opener; it runs a hidden
  // PowerShell script (Windows).
  WindowsScriptHost,
  // The checked Debian package goes to the desktop's software installer
  // (Linux); the program runs nothing it downloaded and keeps running.
  PackageInstaller,
};

struct UpdateConfig {
  std::string site;                    // product site, no trailing "/"
  std::string plain_http_origin;       // the one origin reachable without TLS; empty in shipped builds
  std::filesystem::path temp_dir;      // the Windows launcher's folder
  std::filesystem::path download_dir;  // the user's own folder for downloads (update_download.h)
  std::filesystem::path program_path;  // empty when it cannot be determined
  HandoffKind handoff = HandoffKind::PackageInstaller;
  std::chrono::milliseconds exit_delay{500};
  HttpLimits http_limits;                                      // time limits of every updater request
  std::uint64_t max_installer_bytes = std::uint64_t{1} << 30;  // a larger download is stopped
  ReplaceFault installer_fault;  // tests make a step of putting the installer in place fail
};

// The product site and its plain-HTTP exception (set only when an automation
// build points the site at an http:// server), the system's temporary
// directory, the user's download folder, the running executable, and this
// platform's hand-off.
[[nodiscard]] UpdateConfig default_update_config();

// Where this user's downloads go: <cache>/com.pellumlab.desktop/lab-update
// (XDG_CACHE_HOME, else ~/.cache), or a folder named after the user id in
// `temp_dir` when there is no home.
[[nodiscard]] std::filesystem::path user_download_dir(const std::filesystem::path& temp_dir);

// "Pellum-Lab/0.1.19"
[[nodiscard]] std::string update_user_agent();

}  // namespace pellum
