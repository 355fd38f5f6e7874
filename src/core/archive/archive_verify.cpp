#include "core/archive/archive_verify.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>

#include "core/base/os_error.h"
#include "core/base/sha256.h"
#include "core/base/unique_fd.h"

namespace pellum {
namespace fs = std::filesystem;

std::string_view verify_state_name(VerifyState state) {
  switch (state) {
    case VerifyState::Intact: return "intact";
    case VerifyState::Changed: return "changed";
    case VerifyState::Missing: return "missing";
    case VerifyState::Unhashed: return "unhashed";
    case VerifyState::Unreadable: return "unreadable";
  }
  return "missing";
}

namespace {

constexpr std::size_t kChunk = 1 << 20;

// Hashes one file; a stop request ends the read between chunks.
Result<std::string> hash_file(int fd, std::vector<char>& buffer, ArchiveProgress& progress,
                              const VerifyOptions& options, bool& cancelled) {
  Sha256 hasher;
  for (;;) {
    if (options.stop.stop_requested()) {
      cancelled = true;
      return fail(FailureKind::cancelled, std::string(kVerifyCancelledText));
    }
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got == 0) return hasher.hex_digest();
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(os_failure(errno));
    }
    hasher.update(buffer.data(), static_cast<std::size_t>(got));
    progress.bytes_done += static_cast<std::uint64_t>(got);
    if (options.progress) options.progress(progress);
  }
}

VerifiedFile verify_one(const RecordedFile& record, std::vector<char>& buffer, ArchiveProgress& progress,
                        const VerifyOptions& options, bool& cancelled) {
  VerifiedFile out{record.path, VerifyState::Missing, {}, 0, {}};
  UniqueFd fd(::open(record.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    const int error = fd.get() < 0 ? errno : EISDIR;
    if (error == ENOENT || error == ENOTDIR) return out;
    out.state = VerifyState::Unreadable;
    out.error = os_error_text(error);
    return out;
  }
  out.size = static_cast<std::uint64_t>(st.st_size);
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  auto digest = hash_file(fd.get(), buffer, progress, options, cancelled);
  if (!digest) {
    out.state = VerifyState::Unreadable;
    out.error = digest.error().text;
    return out;
  }
  out.sha256 = *digest;
  if (!record.sha256.empty()) {
    out.state = out.sha256 == record.sha256 ? VerifyState::Intact : VerifyState::Changed;
  } else {
    // Without a digest the recorded size is all there is to compare.
    out.state = record.size && *record.size != out.size ? VerifyState::Changed : VerifyState::Unhashed;
  }
  return out;
}

std::vector<std::string> unrecorded_in(const std::vector<std::string>& folders, const std::set<std::string>& known) {
  std::vector<std::string> out;
  std::set<std::string> seen_folders;
  for (const auto& folder : folders) {
    if (!seen_folders.insert(folder).second) continue;
    std::error_code ec;
    std::vector<std::string> names;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (is_archive_temp_name(name) || !it->is_regular_file(ec)) continue;
      const std::string path = fs_text(it->path().string());
      if (!known.contains(path)) names.push_back(path);
    }
    std::sort(names.begin(), names.end());
    out.insert(out.end(), names.begin(), names.end());
  }
  return out;
}

}  // namespace

Result<VerifyReport> verify_archive(const std::vector<RecordedFile>& records, const std::vector<std::string>& folders,
                                    const VerifyOptions& options) {
  ArchiveProgress progress;
  progress.file_count = records.size();
  for (const auto& record : records) {
    struct stat st {};
    if (::stat(record.path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      progress.bytes_total += static_cast<std::uint64_t>(st.st_size);
  }
  VerifyReport report;
  std::set<std::string> known;
  std::vector<char> buffer(kChunk);
  for (const auto& record : records) {
    known.insert(record.path);
    progress.current = fs_text(fs::path(record.path).filename().string());
    if (options.progress) options.progress(progress);
    bool cancelled = false;
    report.files.push_back(verify_one(record, buffer, progress, options, cancelled));
    if (cancelled || options.stop.stop_requested())
      return fail(FailureKind::cancelled, std::string(kVerifyCancelledText));
    ++progress.files_done;
  }
  report.unrecorded = unrecorded_in(folders, known);
  return report;
}

Json to_json(const VerifyReport& report) {
  Json files = Json::array();
  for (const auto& file : report.files) {
    Json entry = Json::object();
    entry["path"] = file.path;
    entry["state"] = verify_state_name(file.state);
    entry["sha256"] = file.sha256;
    entry["size"] = file.size;
    if (!file.error.empty()) entry["error"] = file.error;
    files.push_back(std::move(entry));
  }
  Json out = Json::object();
  out["files"] = std::move(files);
  out["unrecorded"] = report.unrecorded;
  return out;
}

}  // namespace pellum
