#include "core/base/replacement_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "core/base/unique_fd.h"

namespace pellum {
namespace {

std::filesystem::path resolve_destination(const std::filesystem::path& target) {
  std::error_code ec;
  if (std::filesystem::is_symlink(target, ec)) {
    auto resolved = std::filesystem::canonical(target, ec);
    if (!ec) return resolved;
  }
  return target;
}

std::string random_suffix() {
  std::random_device device;
  std::uniform_int_distribution<unsigned long long> pick;
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", pick(device));
  return text;
}

}  // namespace

std::expected<ReplacementFile, int> ReplacementFile::create(const std::filesystem::path& target, LinkAtTarget links,
                                                            ReplaceFault fault, unsigned mode) {
  if (const int error = fault ? fault(ReplaceStep::CreateTemporary) : 0; error != 0) return std::unexpected(error);
  const bool follow = links == LinkAtTarget::Follow;
  std::filesystem::path destination = follow ? resolve_destination(target) : target;
  struct stat existing {};
  const bool replaces =
      (follow ? ::stat(destination.c_str(), &existing) : ::lstat(destination.c_str(), &existing)) == 0;
  // Caught here rather than at the rename, before any work is spent on the content.
  if (replaces && S_ISDIR(existing.st_mode)) return std::unexpected(EISDIR);
  // A device or pipe the user chose cannot be swapped for a file; it is written as it is.
  if (follow && replaces && !S_ISREG(existing.st_mode)) {
    const int fd = ::open(destination.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    return ReplacementFile(std::move(destination), {}, fd, std::move(fault));
  }

  std::filesystem::path folder = destination.parent_path();
  if (folder.empty()) folder = ".";
  for (int attempt = 0; attempt < 32; ++attempt) {
    std::filesystem::path temporary = folder / (".pellum-" + random_suffix() + ".tmp");
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) {
      if (errno == EEXIST || errno == EINTR) continue;
      return std::unexpected(errno);
    }
    // A replaced file keeps its permissions; failing to copy them is no reason
    // to refuse the export.
    if (replaces && S_ISREG(existing.st_mode)) (void)::fchmod(fd, existing.st_mode & 07777);
    return ReplacementFile(std::move(destination), std::move(temporary), fd, std::move(fault));
  }
  return std::unexpected(EEXIST);
}

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : destination_(std::move(other.destination_)),
      temporary_(std::move(other.temporary_)),
      fd_(other.fd_),
      fault_(std::move(other.fault_)),
      committed_(other.committed_),
      renamed_(other.renamed_) {
  other.fd_ = -1;
  other.committed_ = true;  // the moved-from object owns nothing to clean up
}

ReplacementFile::~ReplacementFile() { discard(); }

void ReplacementFile::discard() noexcept {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!committed_) {
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    committed_ = true;
  }
}

std::expected<void, int> ReplacementFile::write(std::string_view bytes) {
  if (fd_ < 0) return std::unexpected(EBADF);
  if (const int error = injected(ReplaceStep::Write); error != 0) return std::unexpected(error);
  if (const int error = write_fully(fd_, bytes); error != 0) return std::unexpected(error);
  return {};
}

std::expected<void, int> ReplacementFile::seek(std::uint64_t offset) {
  if (fd_ < 0) return std::unexpected(EBADF);
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return std::unexpected(errno);
  return {};
}

std::expected<std::uint64_t, int> ReplacementFile::position() const {
  if (fd_ < 0) return std::unexpected(EBADF);
  const off_t at = ::lseek(fd_, 0, SEEK_CUR);
  if (at < 0) return std::unexpected(errno);
  return static_cast<std::uint64_t>(at);
}

std::expected<void, int> ReplacementFile::commit() {
  if (fd_ < 0) return std::unexpected(EBADF);
  auto failed = [this](int error) -> std::expected<void, int> {
    discard();
    return std::unexpected(error);
  };
  // Without the flush a crash right after the rename could leave an empty file
  // where the old one was.
  if (const int error = injected(ReplaceStep::SyncFile); error != 0) return failed(error);
  if (::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) return failed(errno);
  if (const int error = injected(ReplaceStep::Close); error != 0) return failed(error);
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) return failed(errno);
  if (temporary_.empty()) {
    committed_ = true;
    renamed_ = true;
    return {};
  }
  if (const int error = injected(ReplaceStep::Rename); error != 0) return failed(error);
  if (::rename(temporary_.c_str(), destination_.c_str()) != 0) return failed(errno);
  committed_ = true;
  renamed_ = true;
  // The new name itself survives a crash only once the folder is flushed.
  if (const int error = injected(ReplaceStep::SyncFolder); error != 0) return std::unexpected(error);
  const std::filesystem::path folder = temporary_.parent_path();
  const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A folder one may write into but not open (mode -wx) cannot be flushed by this user.
  if (dir.get() < 0) return errno == EACCES ? std::expected<void, int>{} : std::unexpected(errno);
  // Some network and FAT file systems cannot flush a folder; the rename is all they offer.
  if (::fsync(dir.get()) != 0 && errno != EINVAL && errno != ENOTSUP && errno != EROFS) return std::unexpected(errno);
  return {};
}

std::expected<void, int> commit_written_file(const std::filesystem::path& temporary,
                                             const std::filesystem::path& target, const ReplaceFault& fault) {
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(error);
  }
  ReplacementFile file(target, temporary, fd, fault);
  return file.commit();
}

std::expected<void, int> replace_file_contents(const std::filesystem::path& target, std::string_view bytes,
                                               LinkAtTarget links, const ReplaceFault& fault) {
  auto file = ReplacementFile::create(target, links, fault);
  if (!file) return std::unexpected(file.error());
  if (auto written = file->write(bytes); !written) return written;
  return file->commit();
}

}  // namespace pellum
