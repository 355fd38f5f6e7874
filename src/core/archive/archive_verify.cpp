#include "core/archive/archive_verify.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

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

// Chunks of a size that stays in the processor's cache between the read that
// fills one and the hashing of it.
constexpr std::size_t kChunk = 256 * 1024;
constexpr std::size_t kBuffers = 4;
// How far the reading may run ahead in pieces of any kind (files it could not
// open need no buffer).
constexpr std::size_t kMaxPieces = 64;

// Reads the recorded files in their order on a thread of its own, a few
// chunks ahead of the hashing, so that reading one chunk (and opening the next
// file) overlaps hashing the one before.
class ReadAhead {
 public:
  // A chunk of a file, the last one once the file's end was read; or the
  // reason it could not be opened or read on.
  struct Piece {
    std::size_t record = 0;
    int error = 0;               // an errno (EISDIR for what is not a regular file), or 0
    const char* data = nullptr;  // valid until given back
    std::size_t length = 0;
    std::uint64_t size = 0;  // the file's size on disk when opened
    bool last = false;
    int buffer = -1;
  };

  explicit ReadAhead(const std::vector<RecordedFile>& records) : records_(records) {
    for (int i = 0; i < int(kBuffers); ++i) free_.push_back(i);
    thread_ = std::thread([this] { run(); });
  }
  ~ReadAhead() {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The next piece, in the records' order; waits for it.
  Piece next() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !pieces_.empty(); });
    Piece piece = pieces_.front();
    pieces_.pop_front();
    changed_.notify_all();
    return piece;
  }
  void give_back(const Piece& piece) {
    if (piece.buffer < 0) return;
    std::lock_guard lock(mutex_);
    free_.push_back(piece.buffer);
    changed_.notify_all();
  }

 private:
  // False once the reading is to end.
  bool put(Piece piece) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return quit_ || pieces_.size() < kMaxPieces; });
    if (quit_) return false;
    pieces_.push_back(piece);
    changed_.notify_all();
    return true;
  }
  int take_buffer() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return quit_ || !free_.empty(); });
    if (quit_) return -1;
    const int buffer = free_.front();
    free_.pop_front();
    return buffer;
  }

  void run() {
    for (std::size_t i = 0; i < records_.size(); ++i)
      if (!read_one(i)) return;
  }
  // Each chunk is filled as far as the file goes, so that a small file is
  // one piece, its end included.
  bool read_one(std::size_t record) {
    UniqueFd fd(::open(records_[record].path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
      return put({record, fd.get() < 0 ? errno : EISDIR});
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > kChunk) ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    for (bool last = false; !last;) {
      const int buffer = take_buffer();
      if (buffer < 0) return false;
      char* data = buffers_[std::size_t(buffer)].data();
      std::size_t filled = 0;
      while (filled < kChunk) {
        const ssize_t got = ::read(fd.get(), data + filled, kChunk - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
          const int error = errno;
          give_back({.buffer = buffer});
          return put({record, error});
        }
        if (got == 0) {
          last = true;
          break;
        }
        filled += static_cast<std::size_t>(got);
      }
      if (!put({record, 0, data, filled, size, last, buffer})) return false;
    }
    return true;
  }

  const std::vector<RecordedFile>& records_;
  std::array<std::vector<char>, kBuffers> buffers_{std::vector<char>(kChunk), std::vector<char>(kChunk),
                                                   std::vector<char>(kChunk), std::vector<char>(kChunk)};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<int> free_;
  std::deque<Piece> pieces_;
  bool quit_ = false;
  std::thread thread_;
};

// Hashes the record the reading has just opened, or says why it could not.
// A stop request ends it between chunks.
VerifiedFile verify_one(const RecordedFile& record, ReadAhead& reader, Sha256& hasher, ArchiveProgress& progress,
                        const VerifyOptions& options, bool& cancelled) {
  VerifiedFile out{record.path, VerifyState::Missing, {}, 0, {}};
  for (bool first = true;; first = false) {
    if (options.stop.stop_requested()) {
      cancelled = true;
      return out;
    }
    const ReadAhead::Piece piece = reader.next();
    if (piece.error != 0) {
      if (first && (piece.error == ENOENT || piece.error == ENOTDIR)) return out;
      if (!first) (void)hasher.hex_digest();  // starts it over for the next file
      out.state = VerifyState::Unreadable;
      out.error = os_error_text(piece.error);
      return out;
    }
    out.size = piece.size;
    hasher.update(piece.data, piece.length);
    reader.give_back(piece);
    progress.bytes_done += piece.length;
    if (options.progress) options.progress(progress);
    if (piece.last) break;
  }
  out.sha256 = hasher.hex_digest();
  if (!record.sha256.empty()) {
    out.state = out.sha256 == record.sha256 ? VerifyState::Intact : VerifyState::Changed;
  } else {
    // Without a digest the recorded size is all there is to compare.
    out.state = record.size && *record.size != out.size ? VerifyState::Changed : VerifyState::Unhashed;
  }
  return out;
}

// Looks at direct entries only. Paths are matched as text, so folder /a yields /a/x and a record
// spelled /a/./x would not cover it. A folder that cannot be opened adds nothing.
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
    // Directory order is unspecified; sorting per folder makes the list repeatable while keeping
    // the callers' folder order.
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
  ReadAhead reader(records);
  Sha256 hasher;
  for (const auto& record : records) {
    known.insert(record.path);
    progress.current = fs_text(fs::path(record.path).filename().string());
    if (options.progress) options.progress(progress);
    bool cancelled = false;
    report.files.push_back(verify_one(record, reader, hasher, progress, options, cancelled));
    if (cancelled || options.stop.stop_requested())
      return fail(FailureKind::cancelled, std::string(kVerifyCancelledText));
    ++progress.files_done;
  }
  report.unrecorded = unrecorded_in(folders, known);
  return report;
}

// A missing file carries an empty sha256 and size 0, so readers must go by state; error appears
// only when there is a text.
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
