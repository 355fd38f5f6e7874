// Updates on Linux. An installed package is updated by the system's package
// manager, so the program never runs what it downloaded: the version
// document's "linux" section names a Debian package and its SHA-256; the
// download is checked against that digest and handed to the desktop's
// software installer (the default handler for the package type).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/update/update_config.h"
#include "core/update/update_state.h"

namespace pellum {

inline constexpr std::string_view kDebContentType = "application/vnd.debian.binary-package";
// No package with a digest for this version: only the download page is offered.
inline constexpr std::string_view kNoCheckedPackageText =
    "此版本没有可校验的 Linux 安装包，已在浏览器中打开官网下载页面";
inline constexpr std::string_view kHandedToInstallerText =
    "安装包已交给系统的软件安装程序，请在其中完成安装，然后重新打开 Pellum Lab。";
inline constexpr std::string_view kRevealedPackageText =
    "没有找到软件安装程序，已在文件管理器中显示安装包，请用系统的软件安装工具打开它。";

// The "linux" member of the version document: {"url", "file_name", "sha256"}.
// Nothing unless it is an object whose "url" is a text and whose "sha256" is
// 64 hex digits; texts are trimmed like the document's other members.
[[nodiscard]] std::optional<LinuxPackage> read_linux_package(const Json& document);

struct DownloadTarget {
  std::string address;
  std::string file_name;
  std::string sha256;  // empty: not checked (the Windows installer of a document without one)
};

// What the Linux download fetches: the package's address when the client may
// fetch it, under a plain file name ending in ".deb" (the given one, else the
// address's last part, else "pellum-lab_<version>_amd64.deb"). Nothing without
// a package or when its address may not be fetched.
[[nodiscard]] std::optional<DownloadTarget> linux_download_target(const UpdateInfo& info, const UpdateConfig& config);

}  // namespace pellum
