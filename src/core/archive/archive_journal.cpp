/*
 * Keeps a batch's journal as text with one JSON object per line: first the plan, then the size and
 * SHA-256 of each temporary copy, then the archive names. The writing half appends through one
 * descriptor that it holds open and locked, and it refuses hashes until a plan has opened the
 * file. The reading half takes the lines back in that same order into a JournalContent, and the
 * number of planned files fixes how long the two later lists must be. Both halves spell the JSON
 * keys out separately, so a key changed in one must be changed in the other.
 */
#include "core/archive/archive_journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <limits>
#include <optional>

#include "core/base/json_reading.h"
#include "core/base/os_error.h"
#include "core/base/sha256.h"
#include "core/workspace/workspace_file.h"

namespace pellum {
namespace fs = std::filesystem;

namespace {

// Written into every plan line; a journal holding another number is refused before its other
// members are read.
constexpr int kFormat = 1;
// A line is an object holding a list of objects.
constexpr std::size_t kMaxDepth = 3;
constexpr std::size_t kMaxIdBytes = 256;
constexpr std::string_view kWriteFailed = "写入归档日志失败：";

// An indent of -1 keeps the object on one line, and JSON escapes line breaks inside strings, so a
// raw newline only ever ends a line. The replace handler substitutes bytes that are not UTF-8,
// where the default would throw.
std::string line_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n"; }

// A name used as one path component inside the archive root.
bool is_component(std::string_view name) {
  // A NUL would end the name early once it is passed to a system call. Only the exact names "."
  // and ".." are refused, so hidden names such as ".a" pass.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Flushing a file does not by itself put its name on the disk; the folder holding that name has to
// be flushed too.
Result<void> sync_folder(const fs::path& folder) {
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return fail(os_failure(errno));
  // Some network and FAT file systems cannot flush a folder.
  if (::fsync(dir.get()) != 0 && errno != EINVAL && errno != ENOTSUP) return fail(os_failure(errno));
  return {};
}

// ---- reading one line -------------------------------------------------------------------

// Reads the members of one line; the first one missing or of the wrong form
// is kept as the line's fault, and what is read after it is not used.
class LineReader {
 public:
  // Keeps a reference to the value, so the parsed line must outlive the reader.
  LineReader(const Json& value, std::size_t number) : value_(value), number_(number) {}

  [[nodiscard]] std::string invalid(std::string_view key) const {
    return "归档日志第 " + std::to_string(number_) + " 行的 " + std::string(key) + " 无效";
  }
  [[nodiscard]] const std::optional<std::string>& fault() const { return fault_; }

  // A fault does not stop the reading: an empty string is returned and the caller goes on, until
  // read_as turns the noted fault into a failure.
  std::string text(const Json& from, const char* key, bool (*valid)(std::string_view)) {
    const auto it = from.find(key);
    if (it != from.end() && it->is_string() && valid(it->get_ref<const std::string&>())) return it->get<std::string>();
    note(key);
    return {};
  }
  std::uint64_t count(const Json& from, const char* key, std::uint64_t max) {
    const auto it = from.find(key);
    if (it != from.end() && it->is_number_unsigned() && it->get<std::uint64_t>() <= max)
      return it->get<std::uint64_t>();
    // is_number_integer holds for signed and unsigned values alike, so this branch takes the ones
    // stored as signed. The test for 0 or more must come before the cast, which would turn -1 into
    // a huge count. A number written as 1.0 is a float and is refused by both branches.
    if (it != from.end() && it->is_number_integer() && !it->is_number_unsigned() && it->get<std::int64_t>() >= 0 &&
        static_cast<std::uint64_t>(it->get<std::int64_t>()) <= max)
      return static_cast<std::uint64_t>(it->get<std::int64_t>());
    note(key);
    return 0;
  }
  // The list under `key` (of objects, or of texts), of `expected` entries
  // when given; an empty one when it is not that.
  const Json& list(const char* key, std::optional<std::size_t> expected, bool of_objects) {
    // Static because a reference to it is returned; callers then loop over it zero times.
    static const Json kNone = Json::array();
    const auto it = value_.find(key);
    // While `fits` is false the loop condition stops before touching `it`, which may be the end
    // iterator.
    bool fits = it != value_.end() && it->is_array() && (!expected || it->size() == *expected);
    for (std::size_t i = 0; fits && i < it->size(); ++i)
      fits = of_objects ? (*it)[i].is_object() : (*it)[i].is_string();
    if (fits) return *it;
    note(key);
    return kNone;
  }

  [[nodiscard]] const Json& value() const { return value_; }
  [[nodiscard]] std::size_t number() const { return number_; }

 private:
  void note(std::string_view key) {
    // Later faults are dropped, so the message names the first bad member in reading order.
    if (!fault_) fault_ = invalid(key);
  }

  const Json& value_;
  std::size_t number_;
  std::optional<std::string> fault_;
};

bool any_text(std::string_view s) { return !s.empty() && s.size() <= kMaxIdBytes; }
// Unlike a path component, an original name may be empty or hold a slash here.
bool any_name(std::string_view s) { return s.find('\0') == std::string_view::npos; }
bool any_path(std::string_view s) { return !s.empty() && s.find('\0') == std::string_view::npos; }
bool batch_id(std::string_view s) { return is_batch_id(s); }
bool digest(std::string_view s) { return is_sha256_hex(s, true); }

// The one place where noted faults are checked: a value read with a fault never leaves the read
// functions.
template <class T>
Result<T> read_as(const LineReader& line, T value) {
  if (line.fault()) return fail(*line.fault());
  return value;
}

Result<JournalPlan> read_plan(LineReader& line) {
  const Json& v = line.value();
  // Checked ahead of everything else, so that a journal of another format is reported as such and
  // not as one with some invalid member.
  const auto format = v.find("format");
  if (format == v.end() || !format->is_number_integer()) return fail(line.invalid("format"));
  if (format->get<std::int64_t>() != kFormat) return fail("归档日志的格式 " + format->dump() + " 不受支持");
  JournalPlan plan;
  plan.ids.batch = line.text(v, "batch", batch_id);
  plan.ids.project = line.text(v, "project", any_text);
  plan.ids.experiment = line.text(v, "experiment", any_text);
  plan.project_code = line.text(v, "projectCode", is_component);
  plan.tpl_code = line.text(v, "tplCode", is_component);
  plan.date = line.text(v, "date", is_component);
  // The limit makes the narrowing cast lossless: 4294967295 is accepted, 4294967296 is noted as a
  // fault.
  plan.start_seq = static_cast<std::uint32_t>(line.count(v, "startSeq", std::numeric_limits<std::uint32_t>::max()));
  plan.created_at_ms = static_cast<std::int64_t>(
      line.count(v, "createdAt", static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
  for (const auto& item : line.list("files", std::nullopt, true)) {
    PlannedFile file;
    file.source = line.text(item, "source", any_path);
    file.orig_name = line.text(item, "origName", any_name);
    file.planned = line.text(item, "planned", is_component);
    file.size = line.count(item, "size", std::numeric_limits<std::uint64_t>::max());
    plan.files.push_back(std::move(file));
  }
  return read_as(line, std::move(plan));
}

// An entry does not name its source; it belongs to the planned file at the same position. With
// three planned files, a list of two or four is a fault.
Result<std::vector<HashedFile>> read_hashed(LineReader& line, std::size_t count) {
  std::vector<HashedFile> out;
  for (const auto& item : line.list("files", count, true)) {
    HashedFile file;
    file.temp = line.text(item, "temp", is_component);
    file.size = line.count(item, "size", std::numeric_limits<std::uint64_t>::max());
    file.sha256 = line.text(item, "sha256", digest);
    out.push_back(std::move(file));
  }
  return read_as(line, std::move(out));
}

Result<std::vector<std::string>> read_names(LineReader& line, std::size_t count) {
  std::vector<std::string> out;
  for (const auto& item : line.list("names", count, false)) {
    // The list has already been checked to hold only strings, so get_ref cannot throw here.
    if (!is_component(item.get_ref<const std::string&>())) return fail(line.invalid("names"));
    out.push_back(item.get<std::string>());
  }
  return read_as(line, std::move(out));
}

// Takes one whole line into `out`, in the order the writer puts them.
Result<void> take_line(JournalContent& out, LineReader& line) {
  const Json& v = line.value();
  const auto kind_at = v.is_object() ? v.find("kind") : v.end();
  // Valid JSON that is not an object, such as [] or 7, ends here too.
  if (!v.is_object() || kind_at == v.end() || !kind_at->is_string()) return fail(line.invalid("kind"));
  const auto& kind = kind_at->get_ref<const std::string&>();
  const auto misplaced = [&] {
    return fail("归档日志第 " + std::to_string(line.number()) + " 行的种类 \"" + fs_text(kind) + "\" 不应出现在此");
  };
  // What `out` already holds decides which kind may come next. After "batch" and "hashed", a
  // second "hashed" is misplaced because "named" is due, and any fourth line is misplaced.
  if (!out.planned) {
    if (kind != "batch") return misplaced();
    auto plan = read_plan(line);
    if (!plan) return std::unexpected(plan.error());
    out.plan = std::move(*plan);
    out.planned = true;
  } else if (!out.hashed) {
    if (kind != "hashed") return misplaced();
    auto files = read_hashed(line, out.plan.files.size());
    if (!files) return std::unexpected(files.error());
    out.hashed = std::move(*files);
  } else if (!out.names) {
    if (kind != "named") return misplaced();
    auto read = read_names(line, out.plan.files.size());
    if (!read) return std::unexpected(read.error());
    out.names = std::move(*read);
  } else {
    return misplaced();
  }
  return {};
}

}  // namespace

fs::path journal_folder(const fs::path& root) { return root / kRecordFolder / kJournalFolder; }

// The id is put into the file name unchecked; the writer tests it with is_batch_id first.
fs::path journal_file(const fs::path& root, std::string_view batch) {
  return journal_folder(root) / (std::string(kJournalPrefix) + std::string(batch) + std::string(kJournalSuffix));
}

// Letters, digits, "-" and "_" only, so an id can bring neither a slash nor a dot into the
// journal's file name.
bool is_batch_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (const char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  return true;
}

Result<JournalContent> parse_journal(std::string_view text) {
  if (text.size() > kJournalMaxBytes) return fail("归档日志超过 256 MiB");
  JournalContent out;
  // A crash can leave a file longer than the data that reached the disk, with zeros at its end.
  // They are cut off and the journal is marked torn, but the whole lines before them still count.
  std::size_t end = text.size();
  while (end > 0 && text[end - 1] == '\0') --end;
  out.torn = end < text.size();
  text = text.substr(0, end);

  std::size_t number = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    // For "a\nb" the first pass takes "a" and moves to 2, the second takes "b" as the last line. A
    // newline at the very end leaves nothing to read, so no empty line follows it.
    const auto newline = text.find('\n', pos);
    const bool last = newline == std::string_view::npos;
    const std::string_view line = text.substr(pos, last ? std::string_view::npos : newline - pos);
    pos = last ? text.size() : newline + 1;
    ++number;
    const JsonReading reading = read_json_bounded(line, kMaxDepth);
    if (!reading.error.empty()) {
      // Only the line being written when the program ended can be cut short.
      if (last) {
        out.torn = true;
        break;
      }
      return fail("归档日志第 " + std::to_string(number) + " 行不是 JSON：" + reading.error);
    }
    if (reading.too_deep) return fail("归档日志第 " + std::to_string(number) + " 行嵌套过深");
    LineReader reader(reading.value, number);
    // A last line that parses is taken even without its newline. If its content is wrong, that is
    // a failure and not a torn end.
    if (auto taken = take_line(out, reader); !taken) return std::unexpected(taken.error());
  }
  return out;
}

std::string journal_plan_line(const JournalPlan& plan) {
  Json line = Json::object();
  line["kind"] = "batch";
  line["format"] = kFormat;
  line["batch"] = plan.ids.batch;
  line["project"] = plan.ids.project;
  line["experiment"] = plan.ids.experiment;
  line["projectCode"] = plan.project_code;
  line["tplCode"] = plan.tpl_code;
  line["date"] = plan.date;
  line["startSeq"] = plan.start_seq;
  line["createdAt"] = plan.created_at_ms;
  Json files = Json::array();
  for (const auto& f : plan.files)
    files.push_back(Json{{"source", f.source}, {"origName", f.orig_name}, {"planned", f.planned}, {"size", f.size}});
  line["files"] = std::move(files);
  return line_text(line);
}

std::string journal_hashed_line(const std::vector<HashedFile>& files) {
  Json list = Json::array();
  // The order must be that of the planned files, since the reader matches them by position.
  for (const auto& f : files) list.push_back(Json{{"temp", f.temp}, {"size", f.size}, {"sha256", f.sha256}});
  return line_text(Json{{"kind", "hashed"}, {"files", std::move(list)}});
}

std::string journal_named_line(const std::vector<std::string>& names) {
  return line_text(Json{{"kind", "named"}, {"names", names}});
}

// ---- the writer ----------------------------------------------------------------------------

JournalWriter::JournalWriter(fs::path root, BatchIds ids, std::string project_code, std::string tpl_code,
                             std::string date)
    : root_(std::move(root)) {
  // Nothing is created on disk until planned() is called.
  plan_.ids = std::move(ids);
  plan_.project_code = std::move(project_code);
  plan_.tpl_code = std::move(tpl_code);
  plan_.date = std::move(date);
}

// Writes at `length_`, which moves forward only after the whole line has succeeded, so after a
// failure the next append starts at the same place.
Result<void> JournalWriter::append(std::string_view line, bool flush) {
  std::string_view rest = line;
  std::uint64_t at = length_;
  int error = 0;
  while (!rest.empty()) {
    // A write may take only part of the line: if 60 of 100 bytes go out, the next round writes the
    // other 40 from 60 bytes further on.
    const ssize_t n = ::pwrite(fd_.get(), rest.data(), rest.size(), static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      break;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
    at += static_cast<std::uint64_t>(n);
  }
  if (error == 0 && flush && ::fdatasync(fd_.get()) != 0) error = errno;
  if (error != 0) {
    // The lines before it stay whole.
    (void)::ftruncate(fd_.get(), static_cast<off_t>(length_));
    // Uses the saved error, because ftruncate may have changed errno.
    return fail(os_failure(error, kWriteFailed));
  }
  length_ = at;
  return {};
}

Result<void> JournalWriter::planned(std::uint32_t start_seq, const std::vector<PlannedFile>& files) {
  if (!is_batch_id(plan_.ids.batch)) return fail(std::string(kWriteFailed) + "批次编号无效");
  plan_.start_seq = start_seq;
  plan_.files = files;
  plan_.created_at_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  if (open()) {
    // Planned again before any copy took its name (files left out on the
    // way): the plan is still the only line, and is written anew.
    if (::ftruncate(fd_.get(), 0) != 0) return fail(os_failure(errno, kWriteFailed));
    length_ = 0;
    // The length is back at 0 first, since append writes at that offset.
    return append(journal_plan_line(plan_), true);
  }
  const fs::path folder = journal_folder(root_);
  std::error_code ec;
  // Must be asked before the folder is created; it decides below whether the parent needs flushing
  // too.
  const bool existed = fs::is_directory(folder, ec);
  fs::create_directories(folder, ec);
  if (ec) return fail(os_failure(ec, kWriteFailed));
  path_ = journal_file(root_, plan_.ids.batch);
  // O_EXCL makes this fail when a journal of the same batch already exists, so that one is never
  // overwritten.
  UniqueFd fd(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (fd.get() < 0) return fail(os_failure(errno, kWriteFailed));
  // Held while this program runs. Where the file system has no locks, a
  // journal is only ever replayed by a program started after this one ended.
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EINTR) {}
  // Stored before the first append, which writes through `fd_`; abandoned() also needs it to
  // remove the file on failure.
  fd_ = std::move(fd);
  length_ = 0;
  if (auto written = append(journal_plan_line(plan_), true); !written) {
    abandoned();
    return written;
  }
  // The journal's name must be on the disk before any copy is.
  auto synced = sync_folder(folder);
  // A folder just created is itself an entry in its parent, which needs its own flush.
  if (synced && !existed) synced = sync_folder(folder.parent_path());
  if (!synced) {
    abandoned();
    return fail(kWriteFailed, synced.error());
  }
  return {};
}

Result<void> JournalWriter::hashed(const std::vector<HashedFile>& files) {
  if (!open()) return fail(std::string(kWriteFailed) + "日志未打开");
  // Flushed before returning, so on success the hashes are on the disk when the caller goes on.
  return append(journal_hashed_line(files), true);
}

void JournalWriter::named(const std::vector<std::string>& names) {
  // Neither flushed nor reported: a journal without this line still parses, with its names unset.
  if (open()) (void)append(journal_named_line(names), false);
}

// Does nothing when no journal is open, so it may be called twice. Afterwards planned() starts a
// new file.
void JournalWriter::abandoned() {
  if (!open()) return;
  // Gone before it is unlocked, so no other program takes it up in between.
  ::unlink(path_.c_str());
  fd_.reset();
}

}  // namespace pellum
