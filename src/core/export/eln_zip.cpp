#include "core/export/eln_zip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>

#include <glib.h>

#include "core/base/os_error.h"
#include "core/base/replacement_file.h"
#include "core/base/sha256.h"
#include "core/base/unique_fd.h"
#include "core/export/zip_module.h"

namespace pellum {
namespace {

constexpr std::size_t kChunk = 1 << 20;

// libzip's functions, from the zip module; write_eln and ElnArchive::open
// check that it loaded before anything here runs.
const ZipModule& zl() { return **zip_module(); }

// The arguments libzip passes with a source command, checked for size (what
// its ZIP_SOURCE_GET_ARGS does, through the module's functions).
template <typename T>
T* source_args(void* data, zip_uint64_t len, zip_error_t* error) {
  // The length check must come before the cast: a block shorter than T would be read past its end.
  // The error goes into the calling source's own zip_error_t, which libzip fetches later with
  // ZIP_SOURCE_ERROR.
  if (len < sizeof(T)) {
    zl().error_set(error, ZIP_ER_INVAL, 0);
    return nullptr;
  }
  return static_cast<T*>(data);
}

// libzip's own description of an error, for the rare failures that are its own.
std::string zip_error_text(zip_error_t* error) { return fs_text(zl().error_strerror(error)); }

// Pairs error_init with error_fini. It can't be copied because a zip_error_t may own its message
// text, and two copies would free it twice. The constructor already goes through zl(), so the
// module has to be loaded before one is created.
class ZipErrorHolder {
 public:
  ZipErrorHolder() { zl().error_init(&error_); }
  ~ZipErrorHolder() { zl().error_fini(&error_); }
  ZipErrorHolder(const ZipErrorHolder&) = delete;
  ZipErrorHolder& operator=(const ZipErrorHolder&) = delete;
  zip_error_t* get() { return &error_; }

 private:
  zip_error_t error_;
};

// Keeps empty parts, which is_safe_crate_path relies on to refuse stray slashes: "a//b" gives "a",
// "", "b", "a/" gives "a", "", and an empty path gives one empty part. The views point into the
// caller's text and live no longer than it does.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    parts.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return parts;
    start = slash + 1;
  }
}

// ---- writing ----------------------------------------------------------------

// State shared by the sources of one export.
struct WriteJob {
  const TransferHooks* hooks = nullptr;
  TransferProgress progress;
  std::optional<Failure> failure;  // the first failure, when it is ours
  std::string chunk;               // libzip reads one source at a time, so they share one buffer
  // Set by InputSource::read when the hook asks to stop, so that write_eln can tell a cancelled
  // close from a failed one.
  bool cancelled = false;
  // Raised when an InputSource closes after delivering its declared size. MetadataSource compares
  // it with the number of files to know whether the sizes and digests are complete.
  std::size_t finished = 0;
};

// The archive being written, behind a writable libzip source: the bytes go to
// a ReplacementFile through a buffer, so libzip's small writes cost no calls.
class OutputSource {
 public:
  explicit OutputSource(ReplacementFile& file) : file_(file) {}

  static zip_int64_t callback(void* self, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    return static_cast<OutputSource*>(self)->handle(data, len, cmd);
  }

  // Non-zero once a write or seek on the target has failed; write_eln uses it to report the
  // system's reason instead of libzip's.
  int os_error() const { return os_error_; }

 private:
  zip_int64_t fail_os(int error) {
    os_error_ = error;
    zl().error_set(error_.get(), ZIP_ER_WRITE, error);
    return -1;
  }

  // On failure the buffer is kept and the error is already recorded, so callers only have to
  // return -1.
  bool flush() {
    if (buffer_.empty()) return true;
    if (auto put = file_.write(buffer_); !put) {
      fail_os(put.error());
      return false;
    }
    buffer_.clear();
    return true;
  }

  zip_int64_t handle(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    switch (cmd) {
      case ZIP_SOURCE_SUPPORTS: return ZIP_SOURCE_SUPPORTS_WRITABLE;
      case ZIP_SOURCE_STAT:
        // A new archive: there is nothing to read from the target.
        zl().error_set(error_.get(), ZIP_ER_READ, ENOENT);
        return -1;
      case ZIP_SOURCE_ERROR: return zl().error_to_data(error_.get(), data, len);
      case ZIP_SOURCE_FREE:
      case ZIP_SOURCE_REMOVE:
      case ZIP_SOURCE_ROLLBACK_WRITE: return 0;
      case ZIP_SOURCE_BEGIN_WRITE:
        // Reserving the full chunk up front means append doesn't reallocate, since
        // ZIP_SOURCE_WRITE keeps the buffer at kChunk bytes or fewer.
        buffer_.reserve(kChunk);
        position_ = end_ = 0;
        return 0;
      case ZIP_SOURCE_WRITE: {
        const auto* bytes = static_cast<const char*>(data);
        // Flushing before the size test below keeps the bytes in order: a block of kChunk or more
        // goes straight to the file, and whatever was buffered ahead of it has to be there first.
        // With 10 bytes buffered and a 1 MiB block, the sum exceeds kChunk, so the 10 bytes are
        // written and then the block.
        if (buffer_.size() + len > kChunk && !flush()) return -1;
        if (len >= kChunk) {
          if (auto put = file_.write(std::string_view(bytes, len)); !put) return fail_os(put.error());
        } else {
          buffer_.append(bytes, len);
        }
        position_ += len;
        // end_ is the furthest point written, not the current position. After 5000 bytes, a seek
        // to 100 and a write of 30 leave position_ at 130 and end_ at 5000, so a later SEEK_END
        // still starts from 5000.
        end_ = std::max(end_, position_);
        return static_cast<zip_int64_t>(len);
      }
      case ZIP_SOURCE_SEEK_WRITE: {
        auto* args = source_args<zip_source_args_seek_t>(data, len, error_.get());
        if (args == nullptr) return -1;
        std::int64_t base = 0;
        if (args->whence == SEEK_CUR) base = static_cast<std::int64_t>(position_);
        else if (args->whence == SEEK_END) base = static_cast<std::int64_t>(end_);
        const std::int64_t target = base + args->offset;
        if (target < 0) {
          zl().error_set(error_.get(), ZIP_ER_INVAL, 0);
          return -1;
        }
        // The buffered bytes belong at the old position, so they must reach the file before it
        // moves; otherwise they would land at the new offset. libzip seeks back like this to fill
        // in an entry's header once its size and CRC are known.
        if (!flush()) return -1;
        if (auto moved = file_.seek(static_cast<std::uint64_t>(target)); !moved) return fail_os(moved.error());
        position_ = static_cast<std::uint64_t>(target);
        return 0;
      }
      case ZIP_SOURCE_TELL_WRITE: return static_cast<zip_int64_t>(position_);
      // Only empties the buffer. Putting the file in place is left to write_eln, which calls
      // commit on the ReplacementFile after libzip has closed without error.
      case ZIP_SOURCE_COMMIT_WRITE: return flush() ? 0 : -1;
      default: zl().error_set(error_.get(), ZIP_ER_OPNOTSUPP, 0); return -1;
    }
  }

  ReplacementFile& file_;
  ZipErrorHolder error_;
  std::string buffer_;
  std::uint64_t position_ = 0;
  std::uint64_t end_ = 0;
  int os_error_ = 0;
};

// What every read source tells libzip the same way: the commands it answers,
// the stat frame, the error it keeps and the callback libzip calls. A source
// supplies describe (the stat fields it knows), open, read and close.
template <typename Source>
class ZipReadSource {
 public:
  ZipReadSource() = default;
  ZipReadSource(const ZipReadSource&) = delete;
  ZipReadSource& operator=(const ZipReadSource&) = delete;

  // self must have been registered as a Source pointer, because the void* is cast straight back to
  // that type. A pointer to some other base or member would give a wrong object.
  static zip_int64_t callback(void* self, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    return static_cast<Source*>(self)->answer(data, len, cmd);
  }

 protected:
  zip_error_t* error() { return error_.get(); }

 private:
  zip_int64_t answer(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    Source& source = static_cast<Source&>(*this);
    switch (cmd) {
      case ZIP_SOURCE_SUPPORTS:
        return zl().source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                               ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
      case ZIP_SOURCE_STAT: {
        auto* st = source_args<zip_stat_t>(data, len, error_.get());
        if (st == nullptr) return -1;
        zl().stat_init(st);
        source.describe(*st);
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_OPEN: return source.open();
      case ZIP_SOURCE_READ: return source.read(data, len);
      case ZIP_SOURCE_CLOSE: return source.close();
      case ZIP_SOURCE_ERROR: return zl().error_to_data(error_.get(), data, len);
      case ZIP_SOURCE_FREE: return 0;
      default: zl().error_set(error_.get(), ZIP_ER_OPNOTSUPP, 0); return -1;
    }
  }

  ZipErrorHolder error_;
};

// One data file, read in large chunks and handed to libzip in the pieces it
// asks for, hashed and counted on the way.
class InputSource : public ZipReadSource<InputSource> {
 public:
  InputSource(const ElnSourceFile& source_file, std::uint64_t declared, time_t mtime, WriteJob& job,
              StreamedFile& result)
      : source_file_(source_file), declared_(declared), mtime_(mtime), job_(job), result_(result) {}

 private:
  friend class ZipReadSource<InputSource>;

  std::string display_name() const { return fs_text(source_file_.entry.substr(source_file_.entry.rfind('/') + 1)); }

  zip_int64_t fail(Failure failure, int zip_code = ZIP_ER_READ, int os = 0) {
    if (!job_.failure) job_.failure = std::move(failure);
    zl().error_set(error(), zip_code, os);
    return -1;
  }

  zip_int64_t fail_os(int error) {
    return fail(os_failure(error, "读取文件失败：" + display_name() + ": "), ZIP_ER_READ, error);
  }

  zip_int64_t changed() { return fail({FailureKind::failed, "文件在导出过程中发生了变化：" + display_name()}); }

  // Refills the chunk buffer; 0 at the end of the source.
  zip_int64_t refill() {
    // Called only when the shared chunk is used up, so the position can restart at 0. For inline
    // bytes the final call has n equal to 0, which leaves an empty chunk and reports the end the
    // same way a file does.
    pos_ = 0;
    std::string& chunk = job_.chunk;
    if (source_file_.source.empty()) {
      const std::size_t n = std::min<std::size_t>(kChunk, source_file_.bytes.size() - inline_offset_);
      chunk.assign(source_file_.bytes, inline_offset_, n);
      inline_offset_ += n;
      return static_cast<zip_int64_t>(n);
    }
    chunk.resize(kChunk);
    for (;;) {
      const ssize_t got = ::read(fd_.get(), chunk.data(), chunk.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return fail_os(errno);
      // Shrinks the chunk to what was really read, as read() takes chunk.size() for the end of
      // valid data. A 1,500,000-byte file typically fills it with 1,048,576 bytes, then 451,424,
      // then 0.
      chunk.resize(static_cast<std::size_t>(got));
      return got;
    }
  }

  void describe(zip_stat_t& st) const {
    // The size promised to libzip is the one write_eln measured before the export began; read()
    // holds the content to it.
    st.size = declared_;
    st.mtime = mtime_;
    st.valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
  }

  zip_int64_t open() {
    if (!source_file_.source.empty()) {
      fd_.reset(::open(source_file_.source.c_str(), O_RDONLY | O_CLOEXEC));
      if (fd_.get() < 0) return fail_os(errno);
    }
    // Everything restarts here so that a source opened again is hashed and counted from its first
    // byte. Clearing the shared chunk matters most: bytes left over from the previous source would
    // otherwise be taken as the start of this one. With the chunk empty and pos_ at 0, the first
    // read goes to refill.
    hasher_ = Sha256();
    done_ = 0;
    inline_offset_ = 0;
    job_.chunk.clear();
    pos_ = 0;
    return 0;
  }

  zip_int64_t read(void* data, zip_uint64_t len) {
    if (job_.hooks->cancelled && job_.hooks->cancelled()) {
      job_.cancelled = true;
      zl().error_set(error(), ZIP_ER_CANCELLED, 0);
      return -1;
    }
    const std::string& chunk = job_.chunk;
    if (pos_ == chunk.size()) {
      const zip_int64_t got = refill();
      if (got < 0) return -1;
      if (got == 0) {
        // The source ended early. A file declared as 100 bytes but cut to 80 arrives here with
        // done_ at 80.
        if (done_ != declared_) return changed();
        return 0;
      }
    }
    // Caps delivery at the declared size. If a file declared as 100 bytes has grown to 150, the
    // first reads hand over 100; the next finds 50 bytes still in the chunk but remaining at 0, so
    // n is 0 and the export fails.
    const std::uint64_t remaining = declared_ - done_;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>({len, chunk.size() - pos_, remaining}));
    if (n == 0) return changed();  // more content than the size the archive was told
    std::memcpy(data, chunk.data() + pos_, n);
    hasher_.update(std::string_view(chunk.data() + pos_, n));
    pos_ += n;
    done_ += n;
    job_.progress.done += n;
    if (job_.hooks->progress) job_.hooks->progress(job_.progress);
    return static_cast<zip_int64_t>(n);
  }

  zip_int64_t close() {
    fd_.reset();
    // A source closed before its declared size leaves its result untouched and isn't counted, so
    // the metadata can't be made from a missing digest.
    if (done_ == declared_) {
      result_.size = done_;
      result_.sha256 = hasher_.hex_digest();
      ++job_.finished;
    }
    return 0;
  }

  const ElnSourceFile& source_file_;
  std::uint64_t declared_;
  time_t mtime_;
  WriteJob& job_;
  StreamedFile& result_;
  UniqueFd fd_;
  Sha256 hasher_;
  std::size_t pos_ = 0;
  std::size_t inline_offset_ = 0;
  std::uint64_t done_ = 0;
};

// The metadata, made only once every data file has been streamed.
class MetadataSource : public ZipReadSource<MetadataSource> {
 public:
  MetadataSource(const std::function<Result<std::string>(const std::vector<StreamedFile>&)>& make,
                 const std::vector<StreamedFile>& results, WriteJob& job)
      : make_(make), results_(results), job_(job) {}

 private:
  friend class ZipReadSource<MetadataSource>;

  bool ready() {
    if (made_) return true;
    if (job_.finished != results_.size()) return false;
    auto text = make_(results_);
    if (!text) {
      if (!job_.failure) job_.failure = text.error();
      return false;
    }
    text_ = std::move(*text);
    made_ = true;
    return true;
  }

  void describe(zip_stat_t& st) {
    st.mtime = time(nullptr);
    st.valid |= ZIP_STAT_MTIME;
    // When the text can't be made yet, the size is left out rather than guessed, and open tries
    // again.
    if (ready()) {
      st.size = text_.size();
      st.valid |= ZIP_STAT_SIZE;
    }
  }

  zip_int64_t open() {
    if (!ready()) {
      zl().error_set(error(), ZIP_ER_INTERNAL, 0);
      return -1;
    }
    offset_ = 0;
    return 0;
  }

  // Returns 0 once offset_ reaches the end of the text, which libzip takes as the end of the
  // entry.
  zip_int64_t read(void* data, zip_uint64_t len) {
    const std::size_t n = std::min<std::size_t>(len, text_.size() - offset_);
    std::memcpy(data, text_.data() + offset_, n);
    offset_ += n;
    return static_cast<zip_int64_t>(n);
  }

  zip_int64_t close() { return 0; }

  const std::function<Result<std::string>(const std::vector<StreamedFile>&)>& make_;
  const std::vector<StreamedFile>& results_;
  WriteJob& job_;
  std::string text_;
  std::size_t offset_ = 0;
  bool made_ = false;
};

// Owns a zip_t until it is closed; discards it (writing nothing) otherwise.
struct ZipCloser {
  zip_t* zip = nullptr;
  ~ZipCloser() {
    if (zip != nullptr) zl().discard(zip);
  }
};

}  // namespace

std::string size_text(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  if (bytes < 1024 * 1024) return std::to_string((bytes + 512) / 1024) + " KB";
  char text[32];
  if (bytes < (std::uint64_t{1} << 30))
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1048576.0);
  else std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / 1073741824.0);
  return text;
}

std::optional<std::string> normal_crate_path(std::string_view path) {
  if (path.empty() || path.size() > 4096) return std::nullopt;
  if (!g_utf8_validate(path.data(), static_cast<gssize>(path.size()), nullptr)) return std::nullopt;
  if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos) return std::nullopt;
  if (path.front() == '/') return std::nullopt;
  std::string out;
  out.reserve(path.size());
  for (std::string_view part : split_path(path)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    if (part.size() >= 2 && part[1] == ':') return std::nullopt;  // "C:" and the like
    if (!out.empty()) out += '/';
    out += part;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

bool is_safe_crate_path(std::string_view path) { return normal_crate_path(path).has_value(); }

Result<ElnWriteOutcome> write_eln(const std::filesystem::path& target, std::string_view top_folder,
                                  const std::vector<ElnSourceFile>& files,
                                  const std::function<Result<std::string>(const std::vector<StreamedFile>&)>& metadata,
                                  const TransferHooks& hooks) {
  if (const auto& module = zip_module(); !module) return fail(module.error());
  if (normal_crate_path(top_folder) != top_folder || top_folder.find('/') != std::string_view::npos)
    return fail("导出失败：顶层文件夹名不可用");

  WriteJob job;
  job.hooks = &hooks;
  std::vector<StreamedFile> results(files.size());
  std::vector<std::unique_ptr<InputSource>> inputs;
  inputs.reserve(files.size());
  std::set<std::string, std::less<>> names;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& source_file = files[i];
    if (normal_crate_path(source_file.entry) != source_file.entry || source_file.entry == kCrateMetadataName ||
        !names.insert(source_file.entry).second)
      return fail("导出失败：文件在归档中的路径不可用：" + fs_text(source_file.entry));
    std::uint64_t size = source_file.bytes.size();
    time_t mtime = time(nullptr);
    if (!source_file.source.empty()) {
      struct stat st {};
      if (::stat(source_file.source.c_str(), &st) != 0)
        return fail(os_failure(errno, "读取文件失败：" + fs_text(source_file.source) + ": "));
      if (!S_ISREG(st.st_mode)) return fail("读取文件失败：" + fs_text(source_file.source) + ": 不是普通文件");
      size = static_cast<std::uint64_t>(st.st_size);
      mtime = st.st_mtime;
    }
    job.progress.total += size;
    inputs.push_back(std::make_unique<InputSource>(source_file, size, mtime, job, results[i]));
  }

  auto file = ReplacementFile::create(target);
  if (!file) return fail(os_failure(file.error(), "写入文件失败："));
  OutputSource output(*file);

  ZipErrorHolder error;
  zip_source_t* out_source = zl().source_function_create(&OutputSource::callback, &output, error.get());
  if (out_source == nullptr) return fail("写入文件失败：" + zip_error_text(error.get()));
  ZipCloser archive{zl().open_from_source(out_source, ZIP_CREATE | ZIP_TRUNCATE, error.get())};
  if (archive.zip == nullptr) {
    zl().source_free(out_source);
    return fail("写入文件失败：" + zip_error_text(error.get()));
  }

  const std::string top(top_folder);
  auto add = [&](const std::string& name, zip_source_callback callback, void* self,
                 zip_int32_t method) -> Result<void> {
    zip_source_t* source = zl().source_function(archive.zip, callback, self);
    if (source == nullptr) return fail("写入文件失败：" + zip_error_text(zl().get_error(archive.zip)));
    const zip_int64_t index = zl().file_add(archive.zip, (top + "/" + name).c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zl().source_free(source);
      return fail("写入文件失败：" + zip_error_text(zl().get_error(archive.zip)));
    }
    if (zl().set_file_compression(archive.zip, static_cast<zip_uint64_t>(index), method, 0) != 0)
      return fail("写入文件失败：" + zip_error_text(zl().get_error(archive.zip)));
    return {};
  };
  // Data files are stored as they are: most lab data does not shrink, and
  // storing keeps the export as fast as copying.
  for (std::size_t i = 0; i < files.size(); ++i)
    if (auto ok = add(files[i].entry, &InputSource::callback, inputs[i].get(), ZIP_CM_STORE); !ok)
      return std::unexpected(ok.error());
  MetadataSource meta(metadata, results, job);
  if (auto ok = add(std::string(kCrateMetadataName), &MetadataSource::callback, &meta, ZIP_CM_DEFLATE); !ok)
    return std::unexpected(ok.error());

  if (zl().close(archive.zip) != 0) {
    if (job.cancelled) return ElnWriteOutcome::Cancelled;
    if (job.failure) return fail(*job.failure);
    if (output.os_error() != 0) return fail(os_failure(output.os_error(), "写入文件失败："));
    return fail("写入文件失败：" + zip_error_text(zl().get_error(archive.zip)));
  }
  archive.zip = nullptr;
  if (auto committed = file->commit(); !committed) return fail(os_failure(committed.error(), "写入文件失败："));
  return ElnWriteOutcome::Written;
}

// ---- reading ----------------------------------------------------------------

struct ElnArchive::Zip {
  zip_t* handle = nullptr;
  ~Zip() {
    if (handle != nullptr) zl().discard(handle);
  }
};

ElnArchive::ElnArchive(std::unique_ptr<Zip> zip) : zip_(std::move(zip)) {}
// The move operations and destructor are defined here, where Zip is a complete type, because
// unique_ptr needs that to delete it.
ElnArchive::ElnArchive(ElnArchive&&) noexcept = default;
ElnArchive& ElnArchive::operator=(ElnArchive&&) noexcept = default;
ElnArchive::~ElnArchive() = default;

namespace {

std::string refused(std::string_view why) { return "无法导入：" + std::string(why); }

}  // namespace

Result<ElnArchive> ElnArchive::open(const std::filesystem::path& zip_path, const ElnLimits& limits) {
  if (const auto& module = zip_module(); !module) return fail(module.error());
  int code = 0;
  auto zip = std::make_unique<Zip>();
  zip->handle = zl().open(zip_path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (zip->handle == nullptr) {
    if (code == ZIP_ER_OPEN || code == ZIP_ER_READ || code == ZIP_ER_NOENT) {
      ZipErrorHolder error;
      zl().error_init_with_code(error.get(), code);
      return fail("读取文件失败：" + zip_error_text(error.get()));
    }
    return fail(FailureKind::invalid, refused("不是有效的 .eln（ZIP）文件"));
  }

  ElnArchive archive(std::move(zip));
  zip_t* za = archive.zip_->handle;
  const zip_int64_t count = zl().get_num_entries(za, 0);
  if (count < 0 || static_cast<std::uint64_t>(count) > limits.max_entries)
    return fail(FailureKind::invalid, refused("条目数超过上限 " + std::to_string(limits.max_entries)));

  std::set<std::string, std::less<>> seen;
  std::uint64_t total = 0;
  // The compressed entries together, each at most 1 MiB or not.
  std::uint64_t packed_bytes = 0;
  std::uint64_t unpacked_bytes = 0;
  const ElnEntry* metadata_entry = nullptr;
  ElnEntry metadata{};
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    zip_stat_t st;
    if (zl().stat_index(za, i, 0, &st) != 0 || (st.valid & ZIP_STAT_NAME) == 0 || (st.valid & ZIP_STAT_SIZE) == 0)
      return fail(FailureKind::invalid, refused("无法读取第 " + std::to_string(i + 1) + " 个条目"));
    std::string name = st.name;
    const std::string shown = fs_text(name);

    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zl().file_get_external_attributes(za, i, 0, &opsys, &attributes) == 0 && opsys == ZIP_OPSYS_UNIX) {
      const mode_t mode = static_cast<mode_t>(attributes >> 16) & S_IFMT;
      if (mode == S_IFLNK) return fail(FailureKind::invalid, refused("包含符号链接：" + shown));
      if (mode != 0 && mode != S_IFREG && mode != S_IFDIR)
        return fail(FailureKind::invalid, refused("包含特殊文件：" + shown));
    }
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && st.encryption_method != ZIP_EM_NONE)
      return fail(FailureKind::invalid, refused("包含加密条目：" + shown));

    const bool directory = !name.empty() && name.back() == '/';
    if (directory) name.pop_back();
    if (name.empty() || name.front() == '/') return fail(FailureKind::invalid, refused("包含绝对路径：" + shown));
    auto normal = normal_crate_path(name);
    if (!normal) return fail(FailureKind::invalid, refused("包含不安全的路径：" + shown));
    name = std::move(*normal);
    // "a//b" and "a/b" name one file: two such entries are refused like any pair of equal names.
    if (!seen.insert(name).second) return fail(FailureKind::invalid, refused("条目重名：" + shown));

    const std::size_t slash = name.find('/');
    const std::string top = name.substr(0, slash);
    if (archive.top_.empty()) archive.top_ = top;
    if (top != archive.top_ || (slash == std::string::npos && !directory))
      return fail(FailureKind::invalid, refused("条目不在唯一的顶层文件夹内：" + shown));
    if (directory) {
      if (st.size != 0) return fail(FailureKind::invalid, refused("目录条目带有内容：" + shown));
      continue;
    }

    const bool compressed = (st.valid & ZIP_STAT_COMP_METHOD) != 0 && st.comp_method != ZIP_CM_STORE;
    if (compressed && (st.valid & ZIP_STAT_COMP_SIZE) != 0) {
      if (st.size > limits.ratio_floor_bytes && st.size / std::max<zip_uint64_t>(st.comp_size, 1) > limits.max_ratio)
        return fail(FailureKind::invalid, refused("压缩比异常（疑似压缩炸弹）：" + shown));
      packed_bytes += st.comp_size;
      unpacked_bytes += st.size;
    }
    total += st.size;
    if (total > limits.max_total_bytes) return fail(FailureKind::invalid, refused("内容总量超过上限"));

    ElnEntry entry{name.substr(slash + 1), st.size, i};
    if (entry.path == kCrateMetadataName) {
      metadata = entry;
      metadata_entry = &metadata;
      continue;
    }
    archive.files_.push_back(std::move(entry));
  }
  // Many entries each too small for the check above add up the same way.
  if (unpacked_bytes > limits.ratio_floor_bytes &&
      unpacked_bytes / std::max<std::uint64_t>(packed_bytes, 1) > limits.max_ratio)
    return fail(FailureKind::invalid, refused("压缩比异常（疑似压缩炸弹）：" + size_text(packed_bytes) +
                                              " 的压缩数据解压后共 " + size_text(unpacked_bytes)));
  // Entries that share their data (each declaring the same compressed bytes,
  // or stored bytes) expand beyond what the file holds.
  struct stat file_info {};
  if (::stat(zip_path.c_str(), &file_info) == 0 && total > limits.ratio_floor_bytes &&
      total / std::max<std::uint64_t>(static_cast<std::uint64_t>(file_info.st_size), 1) > limits.max_ratio)
    return fail(FailureKind::invalid,
                refused("压缩比异常（疑似压缩炸弹）：" + size_text(static_cast<std::uint64_t>(file_info.st_size)) +
                        " 的文件解压后共 " + size_text(total)));
  if (metadata_entry == nullptr) return fail(FailureKind::invalid, refused("顶层文件夹中没有 ro-crate-metadata.json"));
  if (metadata.size > limits.max_metadata_bytes)
    return fail(FailureKind::invalid, refused("ro-crate-metadata.json 过大"));

  std::string text;
  text.reserve(metadata.size);
  TransferProgress unused;
  auto read = archive.stream(
      metadata,
      [&](std::string_view piece) -> Result<void> {
        text.append(piece);
        return {};
      },
      {}, unused);
  if (!read) return std::unexpected(read.error());
  archive.metadata_ = std::move(text);
  std::sort(archive.files_.begin(), archive.files_.end(),
            [](const ElnEntry& a, const ElnEntry& b) { return a.index < b.index; });
  archive.by_path_.reserve(archive.files_.size());
  for (std::size_t i = 0; i < archive.files_.size(); ++i) archive.by_path_.emplace(archive.files_[i].path, i);
  return archive;
}

const ElnEntry* ElnArchive::find(std::string_view path) const {
  const auto normal = normal_crate_path(path);
  if (!normal) return nullptr;
  if (const auto hit = by_path_.find(*normal); hit != by_path_.end()) return &files_[hit->second];
  // The same path as a listing of the ZIP shows it, the top folder first.
  if (normal->size() > top_.size() && normal->compare(0, top_.size(), top_) == 0 && (*normal)[top_.size()] == '/')
    if (const auto hit = by_path_.find(normal->substr(top_.size() + 1)); hit != by_path_.end())
      return &files_[hit->second];
  return nullptr;
}

std::uint64_t ElnArchive::total_bytes() const {
  std::uint64_t total = 0;
  for (const auto& entry : files_) total += entry.size;
  return total;
}

Result<StreamedFile> ElnArchive::stream(const ElnEntry& entry,
                                        const std::function<Result<void>(std::string_view)>& sink,
                                        const TransferHooks& hooks, TransferProgress& progress) {
  const std::string shown = fs_text(entry.path);
  zip_file_t* raw = zl().fopen_index(zip_->handle, entry.index, 0);
  if (raw == nullptr) return fail("读取 " + shown + " 失败：" + zip_error_text(zl().get_error(zip_->handle)));
  std::unique_ptr<zip_file_t, decltype(ZipModule::fclose)> file(raw, zl().fclose);

  Sha256 hasher;
  std::string chunk(kChunk, '\0');
  std::uint64_t done = 0;
  for (;;) {
    if (hooks.cancelled && hooks.cancelled()) return fail(FailureKind::cancelled, std::string(kTransferCancelled));
    const zip_int64_t got = zl().fread(file.get(), chunk.data(), chunk.size());
    if (got < 0) return fail("读取 " + shown + " 失败：" + zip_error_text(zl().file_get_error(file.get())));
    if (got == 0) break;
    done += static_cast<std::uint64_t>(got);
    if (done > entry.size) return fail(FailureKind::invalid, refused(shown + " 的内容比声明的大小更大"));
    const std::string_view piece(chunk.data(), static_cast<std::size_t>(got));
    hasher.update(piece);
    if (auto ok = sink(piece); !ok) return std::unexpected(ok.error());
    progress.done += static_cast<std::uint64_t>(got);
    if (hooks.progress) hooks.progress(progress);
  }
  if (done != entry.size) return fail(FailureKind::invalid, refused(shown + " 的内容比声明的大小更小"));
  return StreamedFile{done, hasher.hex_digest()};
}

Result<StreamedFile> ElnArchive::extract(const ElnEntry& entry, const std::filesystem::path& out,
                                         const TransferHooks& hooks, TransferProgress& progress) {
  UniqueFd fd(::open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (fd.get() < 0) return fail(os_failure(errno, "写入文件失败："));
  auto streamed = stream(
      entry,
      [&](std::string_view piece) -> Result<void> {
        if (auto written = write_all(fd.get(), piece); !written) return fail("写入文件失败：", written.error());
        return {};
      },
      hooks, progress);
  if (streamed) {
    if (const int error = fd.close_checked(); error != 0) streamed = fail(os_failure(error, "写入文件失败："));
  }
  if (!streamed) ::unlink(out.c_str());
  return streamed;
}

}  // namespace pellum
