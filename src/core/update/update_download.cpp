#include "core/update/update_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <system_error>

#include "core/base/os_error.h"
#include "core/base/replacement_file.h"
#include "core/base/unique_fd.h"
#include "core/desktop/opener_failures.h"
#include "core/update/http_client.h"
#include "core/update/update_check.h"
#include "core/update/update_digest.h"
#include "core/update/update_linux.h"

namespace pellum {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kProgressInterval = std::chrono::milliseconds(150);

// The temporary directory is shared with other users: the update directory is
// used only when it is a real directory of our own, so nobody else can swap
// the installer between download and installation.
Result<void> prepare_download_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(os_error_text(ec));
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0) return fail(os_error_text(errno));
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
    return fail(fs_text(dir.string()) + " 不是当前用户自己的目录");
  if ((info.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) return fail(os_error_text(errno));
  return {};
}

// Releases the one-download flag on every way out.
class DownloadSlot {
 public:
  explicit DownloadSlot(std::atomic<bool>& flag) : flag_(flag), taken_(!flag.exchange(true)) {}
  DownloadSlot(const DownloadSlot&) = delete;
  DownloadSlot& operator=(const DownloadSlot&) = delete;
  ~DownloadSlot() {
    if (taken_) flag_.store(false);
  }
  [[nodiscard]] bool taken() const { return taken_; }

 private:
  std::atomic<bool>& flag_;
  bool taken_;
};

}  // namespace

std::string download_address(const UpdateInfo& info, const UpdateConfig& config) {
  if (http_address_allowed(info.url, config.plain_http_origin)) return info.url;
  return config.site + "/downloads/pellum-lab_" + info.version + "_x64-setup.exe";
}

std::string installer_file_name(std::string_view address) {
  const auto slash = address.rfind('/');
  std::string_view name = slash == std::string_view::npos ? address : address.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string_view::npos)
    return std::string(kFallbackInstallerName);
  return std::string(name);
}

std::string partial_file_name(std::string_view installer_name) {
  const auto dot = installer_name.rfind('.');
  // A leading dot starts a hidden name, not an extension.
  if (dot == std::string_view::npos || dot == 0) return std::string(installer_name) + ".part";
  return std::string(installer_name.substr(0, dot)) + ".part";
}

std::filesystem::path update_download_dir(const UpdateConfig& config) {
  return config.temp_dir / std::string(kUpdateDirName);
}

Result<void> run_update_download(UpdateState& state, HostServices& host, const UpdateConfig& config) {
  DownloadSlot slot(state.downloading);
  if (!slot.taken()) return fail(std::string(kDownloadBusyText));

  const std::optional<UpdateInfo> info = state.info();
  if (!info) return fail("没有可用的更新信息，请重新检测");

  DownloadTarget target{download_address(*info, config), "", info->sha256};
  if (config.handoff == HandoffKind::PackageInstaller) {
    // On Linux only a package with a digest is fetched; otherwise the site's page offers the download.
    auto package = linux_download_target(*info, config);
    if (!package) {
      // The text says the page was opened; when it was not, the reason is what the user needs.
      if (auto opened = host.open_uri(config.site); !opened)
        return fail(open_address_failure(config.site, opened.error()));
      return fail(std::string(kNoCheckedPackageText));
    }
    target = std::move(*package);
  }
  const std::string& address = target.address;
  const std::filesystem::path dir = update_download_dir(config);
  const std::string name = target.file_name.empty() ? installer_file_name(address) : target.file_name;
  const std::filesystem::path installer = dir / name;
  const std::filesystem::path partial = dir / partial_file_name(name);

  HttpGetRequest request;
  request.url = address;
  // libcurl adds "Accept: */*" on its own; the download sends none.
  request.headers = {"Cache-Control: no-cache", "Accept:"};
  request.user_agent = update_user_agent();
  request.plain_http_origin = config.plain_http_origin;
  request.limits = config.http_limits;

  UniqueFd file;
  const bool verify = !target.sha256.empty();
  Sha256 digest;
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  Clock::time_point last_event;

  HttpHandlers handlers;
  handlers.on_head = [&](const HttpHead& head) -> Result<void> {
    if (head.status < 200 || head.status > 299)
      return fail("下载失败：服务器返回 HTTP " + std::to_string(head.status));
    if (head.content_length > config.max_installer_bytes) return fail(std::string(kDownloadTooLargeText));
    total = head.content_length;
    if (auto ok = prepare_download_dir(dir); !ok) return ok;
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail(os_error_text(errno));
    file.reset(fd);
    last_event = Clock::now();
    send_update_event(host, {{"state", "downloading"}, {"received", 0}, {"total", total}});
    return {};
  };
  handlers.on_body = [&](std::string_view piece) -> Result<void> {
    // A site that sends more than it announced, or without end, is not
    // allowed to fill the disk.
    if (total > 0 && piece.size() > total - received) return fail(std::string(kDownloadLongerThanAnnouncedText));
    if (piece.size() > config.max_installer_bytes - received) return fail(std::string(kDownloadTooLargeText));
    if (auto ok = write_all(file.get(), piece); !ok) return ok;
    if (verify) digest.update(piece);
    received += piece.size();
    if (const auto now = Clock::now(); now - last_event >= kProgressInterval) {
      last_event = now;
      send_update_event(host, {{"state", "progress"}, {"received", received}, {"total", total}});
    }
    return {};
  };

  if (auto got = http_get(request, handlers); !got) {
    const HttpFailure& failure = got.error();
    if (failure.kind == HttpFailureKind::NoResponse) return fail("下载失败：" + failure.text);
    return fail(failure.text);
  }

  if (const int error = file.close_checked(); error != 0) return fail(os_error_text(error));
  if (verify && !sha256_matches(target.sha256, digest.hex_digest()))
    return fail(std::string(kDigestMismatchText));
  if (auto placed = commit_written_file(partial, installer, config.installer_fault); !placed)
    return fail(os_error_text(placed.error()));

  send_update_event(host, {{"state", "ready"}, {"received", received}, {"total", total}});
  state.set_downloaded(installer.string());
  return {};
}

}  // namespace pellum
