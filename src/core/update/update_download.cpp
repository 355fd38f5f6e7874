#include "core/update/update_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/base/os_error.h"
#include "core/base/owner_lock.h"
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
// Pieces may arrive far more often than the page needs to redraw, so progress events are spaced by
// at least this much.
constexpr auto kProgressInterval = std::chrono::milliseconds(150);

// The update folder is used only when it is a real folder of the user's own
// with no access for anyone else, so nobody can swap the installer between
// download and installation. Missing folders on the way are made 0700 too.
Result<UniqueFd> prepare_download_dir(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> missing;
  std::error_code ec;
  for (std::filesystem::path p = dir; !p.empty() && !std::filesystem::exists(std::filesystem::symlink_status(p, ec));
       p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return fail(os_failure(errno));
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || info.st_uid != ::geteuid())
    return fail(fs_text(dir.string()) + " 不是当前用户自己的目录");
  if ((info.st_mode & 0777) != 0700 && ::fchmod(fd.get(), 0700) != 0) return fail(os_failure(errno));
  return fd;
}

// The partial download: locked while it is written (owner_lock.h), removed on
// every way out but the rename onto the installer's name.
class PartialFile {
 public:
  PartialFile() = default;
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  ~PartialFile() { discard(); }

  Result<void> open(UniqueFd dir, std::string name) {
    auto fd = open_owned_file(dir.get(), name);
    if (!fd)
      return fail(fd.error() == EBUSY ? Failure{FailureKind::busy, std::string(kDownloadBusyText)}
                                      : os_failure(fd.error()));
    dir_ = std::move(dir);
    fd_ = std::move(*fd);
    name_ = std::move(name);
    // What a killed download left under this name starts over.
    if (::ftruncate(fd_.get(), 0) != 0) return fail(os_failure(errno));
    return {};
  }
  [[nodiscard]] int fd() const { return fd_.get(); }

  // Flushes the file, gives it the installer's name and flushes the folder,
  // all under the lock, as a whole-file replace does (replacement_file.h);
  // `fault` lets tests make a step fail.
  Result<void> commit(const std::string& installer_name, const ReplaceFault& fault) {
    const auto injected = [&](ReplaceStep which) { return fault ? fault(which) : 0; };
    if (const int error = injected(ReplaceStep::SyncFile); error != 0) return fail(os_failure(error));
    if (::fdatasync(fd_.get()) != 0) return fail(os_failure(errno));
    if (const int error = injected(ReplaceStep::Rename); error != 0) return fail(os_failure(error));
    if (::renameat(dir_.get(), name_.c_str(), dir_.get(), installer_name.c_str()) != 0) return fail(os_failure(errno));
    name_.clear();
    int error = fd_.close_checked();
    if (error == 0) error = injected(ReplaceStep::SyncFolder);
    if (error == 0 && ::fsync(dir_.get()) != 0) error = errno;
    if (error != 0) {
      ::unlinkat(dir_.get(), installer_name.c_str(), 0);
      return fail(os_failure(error));
    }
    return {};
  }

 private:
  // Removed while the lock is still held, so it is never another download's file.
  void discard() {
    if (!name_.empty()) ::unlinkat(dir_.get(), name_.c_str(), 0);
    name_.clear();
  }

  UniqueFd dir_;
  UniqueFd fd_;
  std::string name_;
};

// Releases the one-download flag on every way out.
class DownloadSlot {
 public:
  // exchange returns the former value, so taken_ is true only for the caller that found the flag
  // clear. The destructor checks it, or a refused second call would free the slot of the running
  // download.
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

// An empty url is not allowed either, so a document that gives only a version still leads to an
// address on the site.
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
  if (dot == std::string_view::npos || dot == 0) return std::string(installer_name) + std::string(kPartialSuffix);
  return std::string(installer_name.substr(0, dot)) + std::string(kPartialSuffix);
}

std::filesystem::path update_download_dir(const UpdateConfig& config) { return config.download_dir; }

Result<void> run_update_download(UpdateState& state, HostServices& host, const UpdateConfig& config) {
  DownloadSlot slot(state.downloading);
  if (!slot.taken()) return fail(FailureKind::busy, std::string(kDownloadBusyText));

  const std::optional<UpdateInfo> info = state.info();
  if (!info) return fail("没有可用的更新信息，请重新检测");

  DownloadTarget target{download_address(*info, config), "", info->sha256};
  if (config.handoff == HandoffKind::PackageInstaller) {
    // On Linux only a package with a digest is fetched; otherwise the site's page offers the download.
    auto package = linux_download_target(*info, config);
    if (!package) {
      // The text says the page was opened; when it was not, the reason is what the user needs.
      if (auto opened = host.open_uri(config.site); !opened)
        return fail(opened.error().kind, open_address_failure(config.site, opened.error().text));
      return fail(std::string(kNoCheckedPackageText));
    }
    target = std::move(*package);
  }
  const std::string& address = target.address;
  const std::filesystem::path dir = update_download_dir(config);
  const std::string name = target.file_name.empty() ? installer_file_name(address) : target.file_name;
  const std::filesystem::path installer = dir / name;
  const std::string partial_name = partial_file_name(name);

  HttpGetRequest request;
  request.url = address;
  // libcurl adds "Accept: */*" on its own; the download sends none.
  request.headers = {"Cache-Control: no-cache", "Accept:"};
  request.user_agent = update_user_agent();
  request.plain_http_origin = config.plain_http_origin;
  request.limits = config.http_limits;

  PartialFile file;
  const bool verify = !target.sha256.empty();
  Sha256 digest;
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  Clock::time_point last_event;

  HttpHandlers handlers;
  handlers.on_head = [&](const HttpHead& head) -> Result<void> {
    if (head.status < 200 || head.status > 299) return fail("服务器返回 HTTP " + std::to_string(head.status));
    if (head.content_length > config.max_installer_bytes) return fail(std::string(kDownloadTooLargeText));
    total = head.content_length;
    auto dir_fd = prepare_download_dir(dir);
    if (!dir_fd) return std::unexpected(dir_fd.error());
    if (auto opened = file.open(std::move(*dir_fd), partial_name); !opened) return opened;
    last_event = Clock::now();
    send_update_event(host, {{"state", "downloading"}, {"received", 0}, {"total", total}});
    return {};
  };
  handlers.on_body = [&](std::string_view piece) -> Result<void> {
    // A site that sends more than it announced, or without end, is not
    // allowed to fill the disk.
    if (total > 0 && piece.size() > total - received) return fail(std::string(kDownloadLongerThanAnnouncedText));
    if (piece.size() > config.max_installer_bytes - received) return fail(std::string(kDownloadTooLargeText));
    if (auto ok = write_all(file.fd(), piece); !ok) return ok;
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
    if (failure.kind == HttpFailureKind::NoResponse) return fail(FailureKind::unavailable, failure.text);
    if (failure.kind == HttpFailureKind::Handler) return fail(failure.handler_kind, failure.text);
    return fail(failure.text);
  }

  if (verify && !sha256_matches(target.sha256, digest.hex_digest())) return fail(std::string(kDigestMismatchText));
  if (auto committed = file.commit(name, config.installer_fault); !committed) return committed;

  send_update_event(host, {{"state", "ready"}, {"received", received}, {"total", total}});
  state.set_downloaded(installer.string());
  return {};
}

std::vector<Leftover> sweep_update_folder(const std::filesystem::path& dir, Sweep sweep) {
  std::vector<Leftover> out;
  UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  // Only a folder of the user's own is the updater's.
  if (dir_fd.get() < 0 || ::fstat(dir_fd.get(), &info) != 0 || info.st_uid != ::geteuid()) return out;
  std::vector<std::string> names = folder_names(dir_fd.get());
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    if (!name.ends_with(kPartialSuffix) || name.size() == kPartialSuffix.size()) continue;
    UniqueFd fd(::openat(dir_fd.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat part {};
    if (fd.get() < 0 || ::fstat(fd.get(), &part) != 0 || !S_ISREG(part.st_mode)) continue;
    Leftover leftover{fs_text((dir / name).string()),
                      kUpdateLeftoverKind,
                      static_cast<std::uint64_t>(part.st_size),
                      false,
                      false,
                      {}};
    const LockState lock = try_lock(fd.get());
    leftover.in_use = lock == LockState::HeldElsewhere;
    if (sweep == Sweep::Remove && lock == LockState::Taken) {
      if (::unlinkat(dir_fd.get(), name.c_str(), 0) == 0) leftover.removed = true;
      else leftover.error = os_error_text(errno);
    }
    out.push_back(std::move(leftover));
  }
  return out;
}

}  // namespace pellum
