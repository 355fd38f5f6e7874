#include "core/archive/archive_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

#include "core/archive/direct_write.h"
#include "core/base/os_error.h"
#include "core/base/owner_lock.h"
#include "core/base/path_text.h"
#include "core/base/sha256.h"
#include "core/base/unique_fd.h"

namespace pellum {
namespace fs = std::filesystem;

bool is_archive_temp_name(std::string_view file_name) {
  return file_name.starts_with(kTempPrefix) && file_name.size() > kTempPrefix.size();
}

namespace {

constexpr std::size_t kChunk = 1 << 20;
constexpr std::size_t kBuffers = 8;
// Copies of this size and more bypass the page cache: their data goes to the
// device as it is written instead of piling up for one long flush at the end.
constexpr std::uint64_t kDirectFrom = 8 << 20;
// Where each copy must be flushed on its own, copies stay open until they are
// flushed, a group at a time, so that one file-system flush does the work of
// many file flushes and descriptors stay few.
constexpr std::size_t kFlushGroup = 256;
// From this many copies on, one flush of the whole file system is cheaper than
// a flush per copy.
constexpr std::size_t kOneFlushFrom = 32;
// Sources of a chunk or less are opened and asked of the device this many
// files ahead, so that reading them from a cold cache overlaps the copies
// before them; the kernel reads ahead within larger files of its own.
constexpr std::size_t kReadAheadFiles = 16;
// Temporary files the writing thread keeps made ahead while it has nothing to
// write.
constexpr std::size_t kSpareTemps = 16;

Result<void> check_component(std::string_view key, const std::string& value) {
  if (value.empty() || value == "." || value == ".." || value.find('/') != std::string::npos ||
      value.find('\0') != std::string::npos)
    return fail(FailureKind::invalid,
                "创建目录失败：" + std::string(key) + " 的值 \"" + fs_text(value) + "\" 不是单个目录名");
  return {};
}

// A chunk buffer aligned for direct writes.
class Buffer {
 public:
  Buffer() : data_(static_cast<char*>(std::aligned_alloc(kDirectAlign, kChunk))) {
    if (data_ == nullptr) throw std::bad_alloc();
  }
  ~Buffer() { std::free(data_); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  [[nodiscard]] char* data() const { return data_; }
  [[nodiscard]] static constexpr std::size_t size() { return kChunk; }

 private:
  char* data_;
};

// A write that failed on the writing thread: its errno and the index of the
// file it belongs to in the batch.
struct WriteFailure {
  int error = 0;
  std::size_t file = 0;
};

// A temporary file made ahead, open for writing.
struct SpareTemp {
  UniqueFd fd;
  std::string name;
};

// Writes chunks on a thread of its own while the copying thread reads and
// hashes the next one, so reading, hashing and writing overlap. A copy may
// also be handed over whole, its descriptor with it: the thread closes it
// after its last chunk, and the copying thread goes on to the next file.
// Asked to, it makes temporary files ahead while it has nothing to write, so
// that creating each copy's file overlaps the reading too.
class WriteBehind {
 public:
  WriteBehind() {
    for (auto& buffer : buffers_) free_.push_back(&buffer);
  }
  ~WriteBehind() {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  Buffer* acquire() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !free_.empty(); });
    Buffer* buffer = free_.front();
    free_.pop_front();
    return buffer;
  }
  void give_back(Buffer* buffer) {
    std::lock_guard lock(mutex_);
    free_.push_back(buffer);
    changed_.notify_all();
  }
  // The target is the writer's until the next drain.
  void submit(WriteTarget* target, Buffer* buffer, std::size_t size, std::uint64_t offset, std::size_t file) {
    push({target, {}, buffer, size, offset, file, false});
  }
  // A chunk of a copy written through the page cache, which needs no target
  // kept by the caller.
  void submit(int fd, Buffer* buffer, std::size_t size, std::uint64_t offset, std::size_t file) {
    push({nullptr, {fd, false}, buffer, size, offset, file, false});
  }
  // Closes `fd` once the chunks submitted before are written; a failed close
  // counts as a failed write.
  void close_after(int fd, std::size_t file) { push({nullptr, {fd, false}, nullptr, 0, 0, file, true}); }
  [[nodiscard]] bool failed() {
    std::lock_guard lock(mutex_);
    return failure_.error != 0;
  }
  // Keeps up to kSpareTemps temporary files made from `pattern` (mkostemp's)
  // until spares_made() or a failure to make one.
  void make_spares(std::string pattern) {
    std::lock_guard lock(mutex_);
    spare_pattern_ = std::move(pattern);
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    changed_.notify_all();
  }
  std::optional<SpareTemp> take_spare() {
    std::lock_guard lock(mutex_);
    if (spares_.empty()) return std::nullopt;
    SpareTemp spare = std::move(spares_.front());
    spares_.pop_front();
    changed_.notify_all();
    return spare;
  }
  // Makes no more; closes those not taken and gives their names, for the
  // caller to remove.
  std::vector<std::string> spares_made() {
    std::unique_lock lock(mutex_);
    spare_pattern_.clear();
    changed_.wait(lock, [&] { return !making_spare_; });
    std::vector<std::string> names;
    for (auto& spare : spares_) names.push_back(std::move(spare.name));
    spares_.clear();
    return names;
  }
  // Waits until everything submitted is written and closed; the first failure
  // since the last drain, or one with error 0.
  WriteFailure drain() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return jobs_.empty() && !busy_; });
    return std::exchange(failure_, {});
  }

 private:
  struct Job {
    WriteTarget* target;  // or none, for `own`
    WriteTarget own;
    Buffer* buffer;
    std::size_t size;
    std::uint64_t offset;
    std::size_t file;
    bool close;
  };
  void push(Job job) {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    jobs_.push_back(job);
    changed_.notify_all();
  }
  bool spare_wanted() const { return !spare_pattern_.empty() && spares_.size() < kSpareTemps; }
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return quit_ || !jobs_.empty() || spare_wanted(); });
      if (jobs_.empty() && !quit_) {
        std::string pattern = spare_pattern_;
        making_spare_ = true;
        lock.unlock();
        const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        lock.lock();
        making_spare_ = false;
        if (fd < 0) spare_pattern_.clear();  // the copy that needs one is told why
        else spares_.push_back({UniqueFd(fd), fs::path(pattern).filename().string()});
        changed_.notify_all();
        continue;
      }
      if (jobs_.empty()) return;
      Job job = jobs_.front();
      jobs_.pop_front();
      busy_ = true;
      const bool skip = failure_.error != 0;  // the batch already failed
      lock.unlock();
      int error = 0;
      if (job.close) error = ::close(job.own.fd) == 0 ? 0 : errno;
      else if (!skip) error = write_at(job.target ? *job.target : job.own, job.buffer->data(), job.size, job.offset);
      lock.lock();
      if (error != 0 && failure_.error == 0) failure_ = {error, job.file};
      if (job.buffer != nullptr) free_.push_back(job.buffer);
      busy_ = false;
      changed_.notify_all();
    }
  }

  std::array<Buffer, kBuffers> buffers_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Buffer*> free_;
  std::deque<Job> jobs_;
  bool busy_ = false;
  bool quit_ = false;
  WriteFailure failure_;
  std::string spare_pattern_;  // empty: none wanted
  std::deque<SpareTemp> spares_;
  bool making_spare_ = false;
  std::thread thread_;
};

// Whether a successful syncfs() of the file system under `dir_fd` proves that
// every file written there since `dir_fd` was opened is on the device: Linux
// reports write-back errors through syncfs() from 5.8 on, and these local file
// systems flush the device's cache in it. Network and user-space file systems
// are flushed file by file.
bool syncfs_answers_for_files(int dir_fd) {
  struct utsname system {};
  unsigned major = 0, minor = 0;
  if (::uname(&system) != 0 || std::sscanf(system.release, "%u.%u", &major, &minor) != 2) return false;
  if (major < 5 || (major == 5 && minor < 8)) return false;
  struct statfs fs_info {};
  if (::fstatfs(dir_fd, &fs_info) != 0) return false;
  switch (static_cast<unsigned long>(fs_info.f_type)) {
    case EXT4_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC: return true;
    default: return false;
  }
}

using Source = ListedSource;  // its size is the listing's; the copy reads it again

std::string extension_of_source(const Source& source) {
  return extension_of(fs::path(source.orig_name).filename().string());
}

// What a failed open of a source says about it: it is left out of the batch.
SkipReason reason_of_open(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR: return SkipReason::Vanished;
    case ELOOP:
    case ENXIO:
    case ENODEV: return SkipReason::NotRegular;
    default: return SkipReason::Unreadable;
  }
}

struct Copied {
  std::string orig_name;
  std::string ext;
  std::uint64_t size = 0;
  std::string sha256;
  std::string temp_name;  // empty once renamed
  UniqueFd temp;          // open until flushed, or closed early (see flush_group)
  bool flushed = false;
};

// Why one file failed: a system error, or a text of its own.
struct FileFailure {
  std::string orig_name;
  std::string reason;
};

class BatchCopy {
 public:
  BatchCopy(const ArchiveBatch& batch, const CopyOptions& options, int dir_fd, fs::path dir)
      : batch_(batch),
        options_(options),
        dir_fd_(dir_fd),
        dir_(std::move(dir)),
        syncfs_answers_(syncfs_answers_for_files(dir_fd)) {}

  ~BatchCopy() {
    roll_back();
    if (journal_ != nullptr) journal_->abandoned();
  }

  Result<CopyOutcome> run(std::vector<Source> sources, std::vector<SkippedSource> skipped) {
    skipped_ = std::move(skipped);
    flush_each_ = !syncfs_answers_ || sources.size() < kOneFlushFrom;
    progress_.file_count = sources.size();
    for (const auto& s : sources) progress_.bytes_total += s.size;
    if (options_.journal != nullptr && !sources.empty()) {
      if (auto planned = options_.journal->planned(batch_.start_seq, plan_of(sources)); !planned)
        return std::unexpected(planned.error());
      journal_ = options_.journal;
    }
    std::vector<Source> taken;
    opened_ahead_.resize(sources.size());
    if (!flush_each_) writer_.make_spares(temp_pattern());
    for (std::size_t i = 0; i < sources.size(); ++i) {
      read_ahead(sources, i + 1);
      auto ok = copy_one(sources[i], std::move(opened_ahead_[i]));
      if (!ok) return std::unexpected(ok.error());
      if (*ok) taken.push_back(std::move(sources[i]));
      if (flush_each_ && unflushed_ >= kFlushGroup)
        if (auto ok = flush_group(); !ok) return std::unexpected(ok.error());
    }
    remove_spares();
    if (auto ok = flush_group(); !ok) return std::unexpected(ok.error());
    if (options_.stop.stop_requested()) return fail(FailureKind::cancelled, std::string(kArchiveCancelledText));
    // Files left out while copying move the later ones up a running number:
    // the journal is told the batch as it now stands before anything is
    // named. (Its plan is the only line so far, and a journal cut while it is
    // rewritten reads as a batch that named nothing.)
    if (journal_ != nullptr && taken.size() != sources.size()) {
      if (taken.empty()) {
        journal_->abandoned();
        journal_ = nullptr;
      } else if (auto planned = journal_->planned(batch_.start_seq, plan_of(taken)); !planned) {
        return std::unexpected(planned.error());
      }
    }

    if (journal_ != nullptr) {
      std::vector<HashedFile> hashed;
      for (const auto& file : copied_) hashed.push_back({file.temp_name, file.size, file.sha256});
      if (auto noted = journal_->hashed(hashed); !noted) return std::unexpected(noted.error());
    }

    std::vector<ArchivedFile> records;
    std::uint64_t seq = batch_.start_seq;
    for (auto& file : copied_) {
      auto name = give_final_name(file, seq);
      if (!name) return std::unexpected(name.error());
      records.push_back({*name, file.orig_name, file.size, fs_text((dir_ / *name).string()), file.sha256});
      ++seq;
    }
    // The new names themselves must survive a crash as well.
    if (!copied_.empty() && ::fsync(dir_fd_) != 0 && errno != EINVAL)
      return copy_failed(copied_.back().orig_name, errno);
    if (journal_ != nullptr) {
      journal_->named(created_);
      journal_ = nullptr;  // the batch stands: its journal is the caller's now
    }
    created_.clear();
    copied_.clear();
    return CopyOutcome{std::move(records), std::move(skipped_)};
  }

 private:
  // What the journal is told before the first copy: each file under the name
  // it is to take when that is free.
  std::vector<PlannedFile> plan_of(const std::vector<Source>& sources) const {
    std::vector<PlannedFile> plan;
    std::uint64_t seq = batch_.start_seq;
    for (const auto& source : sources) {
      const std::string ext = extension_of_source(source);
      plan.push_back({path_for_page(source.path), source.orig_name,
                      archive_name(batch_.project_code, batch_.tpl_code, batch_.date, seq++, ext), source.size});
    }
    return plan;
  }

  std::unexpected<Failure> copy_failed(const std::string& orig_name, int error) {
    return fail(os_failure(error, "复制 " + orig_name + " 失败："));
  }
  int fault(CopyStep step, const std::string& orig_name) const {
    return options_.fault ? options_.fault(step, orig_name) : 0;
  }
  void report() {
    if (options_.progress) options_.progress(progress_);
  }

  std::string temp_pattern() const { return (dir_ / (std::string(kTempPrefix) + "XXXXXX")).string(); }
  void remove_spares() {
    for (const auto& name : writer_.spares_made()) ::unlinkat(dir_fd_, name.c_str(), 0);
  }

  // A failed write of a copy handed over earlier, named after its file.
  std::unexpected<Failure> write_failed(const WriteFailure& failure, const std::string& current) {
    return copy_failed(failure.file < copied_.size() ? copied_[failure.file].orig_name : current, failure.error);
  }

  // Opens the small sources from `from` on that are not yet open, up to
  // kReadAheadFiles ahead, and starts reading them into the page cache.
  void read_ahead(const std::vector<Source>& sources, std::size_t from) {
    for (next_ahead_ = std::max(next_ahead_, from); next_ahead_ < std::min(sources.size(), from + kReadAheadFiles);
         ++next_ahead_) {
      const Source& source = sources[next_ahead_];
      if (source.size == 0 || source.size > kChunk) continue;
      UniqueFd fd(::open(source.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
      if (fd.get() < 0) continue;  // its own turn tells why
      ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_WILLNEED);
      opened_ahead_[next_ahead_] = std::move(fd);
    }
  }

  static bool still_named(const Source& source, int fd) {
    struct stat by_path {};
    struct stat by_fd {};
    return ::stat(source.path.c_str(), &by_path) == 0 && ::fstat(fd, &by_fd) == 0 && by_path.st_dev == by_fd.st_dev &&
           by_path.st_ino == by_fd.st_ino;
  }

  // True when the file was copied, false when it was left out (and named).
  // `opened`: the source opened ahead, or none.
  Result<bool> copy_one(const Source& source, UniqueFd opened) {
    if (options_.stop.stop_requested()) return fail(FailureKind::cancelled, std::string(kArchiveCancelledText));
    if (writer_.failed()) return write_failed(writer_.drain(), source.orig_name);
    progress_.current = source.orig_name;
    report();

    int error = fault(CopyStep::OpenSource, source.orig_name);
    // A source opened ahead is copied only if its path still names it at its
    // turn: a file removed or replaced since is what the path now holds.
    if (opened.get() >= 0 && !still_named(source, opened.get())) opened = UniqueFd();
    // Non-blocking, so a path that has become a pipe since it was looked at
    // cannot hold the copy; for regular files the flag changes nothing.
    UniqueFd src(error               ? -1
                 : opened.get() >= 0 ? opened.release()
                                     : ::open(source.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!error && src.get() < 0) error = errno;
    if (error) return left_out(source, reason_of_open(error), os_error_text(error));
    struct stat before {};
    if (::fstat(src.get(), &before) != 0) return left_out(source, SkipReason::Unreadable, os_error_text(errno));
    if (!S_ISREG(before.st_mode)) return left_out(source, SkipReason::NotRegular, {});
    const auto size = static_cast<std::uint64_t>(before.st_size);
    progress_.bytes_total = progress_.bytes_total - source.size + size;
    if (size > kChunk) ::posix_fadvise(src.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    // Where the batch is flushed as a whole, a copy through the page cache is
    // handed over whole, so that the next file is read and hashed while this
    // one is written. Otherwise a copy of one chunk or less is written here:
    // waiting for a hand-over of each small file would cost more than the write.
    const bool hand_over = !flush_each_ && size < kDirectFrom;
    Copied file{source.orig_name, extension_of_source(source), size, {}, {}, {}, false};
    error = fault(CopyStep::CreateTemp, source.orig_name);
    std::optional<SpareTemp> spare = error || !hand_over ? std::nullopt : writer_.take_spare();
    if (spare) {
      file.temp = std::move(spare->fd);
      file.temp_name = std::move(spare->name);
      current_temp_ = file.temp_name;
    } else if (!error) {
      std::string pattern = temp_pattern();
      const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
      if (fd < 0) error = errno;
      else {
        file.temp.reset(fd);
        file.temp_name = fs::path(pattern).filename().string();
        current_temp_ = file.temp_name;
      }
    }
    if (error) return copy_failed(source.orig_name, error);

    const bool write_here = !hand_over && size <= Buffer::size();
    const std::size_t index = copied_.size();
    WriteTarget target{file.temp.get(), false};
    if (size >= kDirectFrom) enter_direct(target);

    Sha256 hasher;
    std::uint64_t copied = 0;
    for (bool first = true;; first = false) {
      if (options_.before_chunk) options_.before_chunk(progress_);
      if (options_.stop.stop_requested()) {
        (void)writer_.drain();
        return fail(FailureKind::cancelled, std::string(kArchiveCancelledText));
      }
      Buffer* buffer = writer_.acquire();
      error = first ? 0 : fault(CopyStep::Read, source.orig_name);
      ssize_t got = -1;
      while (!error && (got = ::read(src.get(), buffer->data(), Buffer::size())) < 0 && errno == EINTR) {}
      if (!error && got < 0) error = errno;
      if (error || got == 0) {
        writer_.give_back(buffer);
        break;
      }
      const auto length = static_cast<std::size_t>(got);
      hasher.update(buffer->data(), length);
      if (write_here) {
        error = write_at(target, buffer->data(), length, copied);
        writer_.give_back(buffer);
      } else if (hand_over) {
        writer_.submit(file.temp.get(), buffer, length, copied, index);
      } else {
        writer_.submit(&target, buffer, length, copied, index);
      }
      copied += length;
      progress_.bytes_done += length;
      report();
      if (!error && !first) error = fault(CopyStep::Write, source.orig_name);
      // A source that grows is not followed to its end.
      if (error || copied > size || writer_.failed()) break;
    }
    struct stat after {};
    const bool touched = ::fstat(src.get(), &after) == 0 && (after.st_mtim.tv_sec != before.st_mtim.tv_sec ||
                                                             after.st_mtim.tv_nsec != before.st_mtim.tv_nsec);
    if (hand_over && error == 0 && copied == size && !touched && copied > 0 && !writer_.failed()) {
      // The descriptor goes with the copy; the flush of the group waits for both.
      writer_.close_after(file.temp.release(), index);
    } else if (const WriteFailure failure = writer_.drain(); failure.error != 0 && error == 0) {
      return write_failed(failure, source.orig_name);
    }
    if (error) return copy_failed(source.orig_name, error);
    if (copied != size || touched)
      return fail("复制 " + source.orig_name + " 失败：源文件在复制过程中被改动（开始时 " + std::to_string(size) +
                  " 字节，读到 " + std::to_string(copied) + " 字节）");

    file.sha256 = hasher.hex_digest();
    // Where one flush of the file system answers for every copy of a large
    // batch, a copy needs no descriptor until then: the batch flushes once
    // at its end, however many files it has.
    if (!flush_each_)
      if (const int closed = file.temp.close_checked(); closed) return copy_failed(source.orig_name, closed);
    current_temp_.clear();
    copied_.push_back(std::move(file));
    ++unflushed_;
    ++progress_.files_done;
    return true;
  }

  bool left_out(const Source& source, SkipReason reason, std::string detail) {
    skipped_.push_back({source.orig_name, reason, std::move(detail)});
    progress_.bytes_total -= std::min(progress_.bytes_total, source.size);
    --progress_.file_count;
    report();
    return false;
  }

  // Flushes the copies not yet flushed. A group of many copies is flushed
  // with one flush of the file system; where that flush answers for every
  // file written to it, that is all. Otherwise, and for a few copies (which
  // should not wait on what other programs have written to the same file
  // system), each copy is flushed on its own, so that a failed write-back is
  // charged to the file it belongs to. (Flushing a copy that is already on the
  // device still costs a device cache flush, which on thousands of small files
  // outweighs the copying.)
  Result<void> flush_group() {
    // Copies handed over are written and closed before anything is flushed.
    if (const WriteFailure failure = writer_.drain(); failure.error != 0) return write_failed(failure, {});
    if (unflushed_ == 0) return {};
    const bool many = unflushed_ >= kOneFlushFrom;
    unflushed_ = 0;
    const int sync_error = many && ::syncfs(dir_fd_) != 0 ? errno : 0;
    const bool each = flush_each_ || sync_error != 0;
    for (auto& file : copied_) {
      if (file.flushed) continue;
      int error = fault(CopyStep::Flush, file.orig_name);
      if (!error && each) {
        if (file.temp.get() < 0)
          file.temp.reset(::openat(dir_fd_, file.temp_name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (file.temp.get() < 0 || ::fdatasync(file.temp.get()) != 0) error = errno;
      }
      if (!error) error = file.temp.close_checked();
      if (error) return copy_failed(file.orig_name, error);
      file.flushed = true;
    }
    // Copies closed early may have been dropped from memory with the error
    // of their write-back: the failed flush of the file system stands.
    if (sync_error != 0 && !flush_each_) return copy_failed(copied_.back().orig_name, sync_error);
    return {};
  }

  // The first free name from the collision suffix rule, taken without ever
  // replacing what is there.
  Result<std::string> give_final_name(Copied& file, std::uint64_t seq) {
    for (std::uint64_t collision = 0;; ++collision) {
      const std::string name =
          archive_name(batch_.project_code, batch_.tpl_code, batch_.date, seq, file.ext, collision);
      if (const int error = fault(CopyStep::Rename, file.orig_name); error) return copy_failed(file.orig_name, error);
      int error = 0;
      if (::renameat2(dir_fd_, file.temp_name.c_str(), dir_fd_, name.c_str(), RENAME_NOREPLACE) != 0) {
        error = errno;
        // File systems without the flag: a hard link fails on a taken name too.
        if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP) {
          error = ::linkat(dir_fd_, file.temp_name.c_str(), dir_fd_, name.c_str(), 0) == 0 ? 0 : errno;
          if (error == 0) ::unlinkat(dir_fd_, file.temp_name.c_str(), 0);
        }
      }
      if (error == EEXIST) continue;
      if (error) return copy_failed(file.orig_name, error);
      file.temp_name.clear();
      created_.push_back(name);
      return name;
    }
  }

  void roll_back() {
    remove_spares();
    for (const auto& name : created_) ::unlinkat(dir_fd_, name.c_str(), 0);
    for (const auto& file : copied_)
      if (!file.temp_name.empty()) ::unlinkat(dir_fd_, file.temp_name.c_str(), 0);
    if (!current_temp_.empty()) ::unlinkat(dir_fd_, current_temp_.c_str(), 0);
  }

  const ArchiveBatch& batch_;
  const CopyOptions& options_;
  int dir_fd_;
  fs::path dir_;
  ArchiveProgress progress_;
  WriteBehind writer_;
  std::vector<Copied> copied_;
  std::vector<std::string> created_;
  std::vector<SkippedSource> skipped_;
  std::string current_temp_;
  std::size_t unflushed_ = 0;
  std::vector<UniqueFd> opened_ahead_;  // by the sources' order
  std::size_t next_ahead_ = 0;
  BatchJournal* journal_ = nullptr;  // begun and not yet handed back
  bool syncfs_answers_;
  bool flush_each_ = true;
};

// One batch at a time per archive directory, from any process: the lock on the
// directory lets a batch remove temporary files that a killed batch left, and
// tells a sweep at start which ones are still being written. True when the
// lock is held; false on a file system without locks, where the batch goes on
// without and removes nothing it did not make.
Result<bool> lock_directory(int dir_fd, const std::stop_token& stop) {
  for (;;) {
    switch (try_lock(dir_fd)) {
      case LockState::Taken: return true;
      case LockState::NotSupported: return false;
      case LockState::HeldElsewhere: break;
    }
    if (stop.stop_requested()) return fail(FailureKind::cancelled, std::string(kArchiveCancelledText));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void remove_leftover_temps(int dir_fd) {
  const int listing = ::dup(dir_fd);
  if (listing < 0) return;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
    return;
  }
  std::vector<std::string> leftovers;
  while (const dirent* entry = ::readdir(dir))
    if (is_archive_temp_name(entry->d_name)) leftovers.emplace_back(entry->d_name);
  ::closedir(dir);
  for (const auto& name : leftovers) ::unlinkat(dir_fd, name.c_str(), 0);
}

}  // namespace

Result<CopyOutcome> copy_into_archive(const ArchiveBatch& batch, const CopyOptions& options) {
  for (const auto& [key, value] : {std::pair<std::string_view, const std::string&>{"projectCode", batch.project_code},
                                   {"tplCode", batch.tpl_code},
                                   {"date", batch.date}})
    if (auto ok = check_component(key, value); !ok) return std::unexpected(ok.error());

  const fs::path dir = fs::path(batch.root) / batch.project_code / batch.tpl_code / batch.date;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(os_failure(ec, "创建目录失败："));
  UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd.get() < 0) return fail(os_failure(errno, "创建目录失败："));

  // Off the window's thread, as the whole batch: a tree of many thousand files is listed here.
  auto listing = list_sources(batch.paths, options.stop);
  if (!listing) return std::unexpected(listing.error());

  auto locked = lock_directory(dir_fd.get(), options.stop);
  if (!locked) return std::unexpected(locked.error());
  if (*locked) remove_leftover_temps(dir_fd.get());
  BatchCopy copy(batch, options, dir_fd.get(), dir);
  return copy.run(std::move(listing->files), std::move(listing->skipped));
}

}  // namespace pellum
