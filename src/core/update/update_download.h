// The installer download: streams the body into a partial file in the update
// download directory, reports progress as update events, and renames the
// finished file to the installer path recorded in UpdateState.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/leftovers.h"
#include "core/base/result.h"
#include "core/bridge/host_services.h"
#include "core/update/update_config.h"
#include "core/update/update_state.h"

namespace pellum {

inline constexpr std::string_view kPartialSuffix = ".part";
inline constexpr std::string_view kUpdateLeftoverKind = "update";
inline constexpr std::string_view kFallbackInstallerName = "pellum-lab-setup.exe";
inline constexpr std::string_view kDownloadBusyText = "已有更新正在下载，请等待其完成";
inline constexpr std::string_view kDigestMismatchText = "安装包校验失败";
inline constexpr std::string_view kDownloadTooLargeText = "安装包超过大小上限";
inline constexpr std::string_view kDownloadLongerThanAnnouncedText = "收到的内容超过声明的长度";

// The stored address when it is one we may fetch (HTTPS, or the configured
// plain-HTTP test origin); otherwise site + "/downloads/pellum-lab_<version>_x64-setup.exe".
[[nodiscard]] std::string download_address(const UpdateInfo& info, const UpdateConfig& config);

// The text after the address's last "/" (a query included); the fallback name
// when that is empty or names a directory ("." or "..").
[[nodiscard]] std::string installer_file_name(std::string_view address);

// "setup.exe" -> "setup.part"; "setup" -> "setup.part".
[[nodiscard]] std::string partial_file_name(std::string_view installer_name);

// The user's own download folder (UpdateConfig::download_dir): made 0700 when
// missing, and used only while it is a real folder of the user's own.
[[nodiscard]] std::filesystem::path update_download_dir(const UpdateConfig& config);

// Downloads the installer for the stored check result. Only one download runs
// at a time; a second call meanwhile fails with kDownloadBusyText. A failure's
// text is the reason alone: the page shows it behind its own "下载失败：".
[[nodiscard]] Result<void> run_update_download(UpdateState& state, HostServices& host, const UpdateConfig& config);

// The partial downloads in `dir` that a killed download left (each is locked
// while it is written), removed first with Sweep::Remove; those still being
// written are reported in use. A folder that is not the user's own is left alone.
[[nodiscard]] std::vector<Leftover> sweep_update_folder(const std::filesystem::path& dir, Sweep sweep);

}  // namespace pellum
