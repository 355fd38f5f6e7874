#include "core/workspace/workspace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ext/stdio_filebuf.h>

#include <algorithm>
#include <cerrno>
#include <istream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "core/base/json_reading.h"
#include "core/base/os_error.h"
#include "core/base/owner_lock.h"
#include "core/base/unique_fd.h"
#include "core/workspace/workspace_history.h"

namespace pellum {
namespace fs = std::filesystem;

namespace {

constexpr int kFormat = 1;

constexpr const char* kNotARecord = "读取记录失败：不是有效的工作区记录";
constexpr const char* kNotRegular = "读取记录失败：不是普通文件";
constexpr const char* kCutShort = "读取记录失败：记录不完整";
constexpr const char* kBadCounter = "读取记录失败：记录的计数无效";

Result<void> sync_folder(const fs::path& folder) {
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return fail(os_failure(errno));
  // Some network and FAT file systems cannot flush a folder; the rename is all they offer.
  if (::fsync(dir.get()) != 0 && errno != EINVAL && errno != ENOTSUP) return fail(os_failure(errno));
  return {};
}

// Replaces `target` inside the record folder; a link standing there is replaced, never followed.
Result<void> replace_record(const fs::path& target, std::string_view text, const ReplaceFault& fault = {}) {
  if (auto written = replace_file_contents(target, text, LinkAtTarget::Replace, fault); !written)
    return fail(os_failure(written.error()));
  return {};
}

// Copies in pieces: a workspace of many files is tens of megabytes.
Result<void> copy_record(const fs::path& from, const fs::path& to) {
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (in.get() < 0) return fail(os_failure(errno));
  auto out = ReplacementFile::create(to, LinkAtTarget::Replace);
  if (!out) return fail(os_failure(out.error()));
  std::vector<char> buffer(std::size_t{1} << 20);
  for (;;) {
    const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(os_failure(errno));
    if (got == 0) break;
    if (auto written = out->write({buffer.data(), static_cast<std::size_t>(got)}); !written)
      return fail(os_failure(written.error()));
  }
  if (auto committed = out->commit(); !committed) return fail(os_failure(committed.error()));
  return {};
}

Result<void> ensure_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(os_failure(ec, "创建目录失败："));
  return {};
}

// A number as a time or a count: a fraction is cut off, a value out of range counts as 0.
std::int64_t whole_number(double value) {
  constexpr double limit = 9.2e18;
  return value > -limit && value < limit ? static_cast<std::int64_t>(value) : 0;
}

// Reads members of the top-level object up to "workspace" and stops there.
class HeadReader final : public nlohmann::json_sax<Json> {
 public:
  WorkspaceHead head;
  bool has_generation = false;
  bool saw_generation = false;
  bool reached_document = false;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t value) override {
    if (at_generation()) take_generation(value >= 0 ? static_cast<std::uint64_t>(value) : kLargestGeneration + 1);
    return take(value);
  }
  bool number_unsigned(number_unsigned_t value) override {
    if (at_generation()) take_generation(value);
    return take(value > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())
                    ? 0
                    : static_cast<std::int64_t>(value));
  }
  // A counter is a whole number as the writer wrote it; "7.0" or 7e0 is not one.
  bool number_float(number_float_t value, const string_t&) override { return take(whole_number(value)); }
  bool string(string_t& value) override {
    if (depth_ == 1 && key_ == "writer") head.writer = value;
    if (depth_ == 1 && key_ == "host") head.host = value;
    return true;
  }
  bool binary(binary_t&) override { return true; }
  // Nesting past what a whole record may hold ends the reading: no record.
  bool start_object(std::size_t) override { return ++depth_ <= kMaxRecordDepth; }
  bool end_object() override {
    if (depth_ == 2) in_counts_ = false;
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override { return ++depth_ <= kMaxRecordDepth; }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool key(string_t& value) override {
    if (depth_ == 1) {
      key_ = value;
      in_counts_ = value == "counts";
      if (value == "generation") saw_generation = true;
      // A record of parts has its index where an earlier one has the document.
      if (value == "workspace" || value == "index") {
        reached_document = true;
        return false;  // the header is complete; the document is not needed
      }
    } else if (depth_ == 2 && in_counts_) {
      count_key_ = value;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool at_generation() const { return depth_ == 1 && key_ == "generation"; }
  void take_generation(std::uint64_t value) {
    has_generation = value <= kLargestGeneration;
    if (has_generation) head.generation = value;
  }
  bool take(std::int64_t value) {
    if (depth_ == 1 && key_ == "savedAt") head.saved_at_ms = value;
    if (depth_ == 1 && key_ == "format") head.format = value == kPartsFormat ? kPartsFormat : 1;
    if (depth_ == 2 && in_counts_) {
      if (count_key_ == "projects") head.counts.projects = value;
      if (count_key_ == "experiments") head.counts.experiments = value;
      if (count_key_ == "files") head.counts.files = value;
    }
    return true;
  }

  std::size_t depth_ = 0;
  std::string key_;
  std::string count_key_;
  bool in_counts_ = false;
};

// Reads a whole workspace file without keeping it: true when it is one JSON
// value whose "workspace" member is an object with "projects", as
// read_workspace_whole needs.
class WholeChecker final : public nlohmann::json_sax<Json> {
 public:
  bool complete() const { return has_projects_; }

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override {
    if (depth_ == 1 && key_ == "workspace") in_workspace_ = true;
    ++depth_;
    return true;
  }
  bool end_object() override {
    --depth_;
    if (depth_ == 1) in_workspace_ = false;
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ == 1 && key_ == "workspace") return false;
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool key(string_t& value) override {
    if (depth_ == 1) key_ = value;
    if (depth_ == 2 && in_workspace_ && value == "projects") has_projects_ = true;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // A plain value where the document belongs ends the reading.
  bool value() const { return !(depth_ == 1 && key_ == "workspace"); }

  int depth_ = 0;
  std::string key_;
  bool in_workspace_ = false;
  bool has_projects_ = false;
};

// Tolerates odd shapes instead of failing: a project that is not an object, or has no experiments
// array, still counts as one project and adds nothing else. Two projects, one with two experiments
// of three files each and one empty, give 2, 2 and 6.
WorkspaceCounts count_document(const Json& doc) {
  WorkspaceCounts counts;
  const auto projects = doc.find("projects");
  if (projects == doc.end() || !projects->is_array()) return counts;
  for (const auto& project : *projects) {
    ++counts.projects;
    if (!project.is_object() || !project.contains("experiments") || !project["experiments"].is_array()) continue;
    for (const auto& exp : project["experiments"]) {
      ++counts.experiments;
      if (exp.is_object() && exp.contains("files") && exp["files"].is_array())
        counts.files += static_cast<std::int64_t>(exp["files"].size());
    }
  }
  return counts;
}

Json counts_json(const WorkspaceCounts& counts) {
  Json out = Json::object();
  out["projects"] = counts.projects;
  out["experiments"] = counts.experiments;
  out["files"] = counts.files;
  return out;
}

Result<Json> parse_document(const std::string& text) {
  auto doc = read_json_document(text, kMaxDocumentDepth);
  if (!doc) return fail("不是有效的工作区文档：", doc.error());
  if (!doc->is_object() || !doc->contains("projects") || !(*doc)["projects"].is_array())
    return fail("不是有效的工作区文档");
  return doc;
}

Json header_of(const SaveRequest& request, std::uint64_t generation, const WorkspaceCounts& counts, int format) {
  Json out = Json::object();
  out["format"] = format;
  out["writer"] = request.writer;
  out["host"] = request.host;
  out["generation"] = generation;
  out["savedAt"] = request.now_ms;
  out["counts"] = counts_json(counts);
  return out;
}

// The document as stored parts; a whole document is its own index.
Result<StoredDocument> stored_of(SaveRequest& request) {
  if (request.stored) {
    if (request.stored->depth > kMaxDocumentDepth)
      return fail("不是有效的工作区文档：" + too_deep_document_text(kMaxDocumentDepth));
    return std::move(*request.stored);
  }
  auto doc = parse_document(request.document);
  if (!doc) return std::unexpected(doc.error());
  StoredDocument stored;
  stored.counts = count_document(*doc);
  stored.depth = json_depth(*doc);
  stored.index = std::move(*doc);
  return stored;
}

// Pretty, so that a person can read and compare the files.
std::string envelope_text(const SaveRequest& request, std::uint64_t generation, Json document) {
  Json out = header_of(request, generation, count_document(document), kFormat);
  out["workspace"] = std::move(document);
  std::string text = out.dump(2, ' ', false, Json::error_handler_t::replace);
  text.push_back('\n');
  return text;
}

bool is_own_conflict_file(std::string_view name, std::string_view writer) {
  const auto conflict = parse_conflict_file_name(name);
  return conflict && conflict->writer == writer;
}

// The file about to be replaced becomes a generation: a second name for the
// same data where the file system allows it, otherwise a copy. Answers its name.
Result<std::string> keep_previous(const fs::path& root, const fs::path& current, const Generation& generation) {
  const fs::path folder = history_folder(root);
  if (auto made = ensure_folder(folder); !made) return std::unexpected(made.error());
  const std::string name = generation_file_name(generation);
  const fs::path target = folder / name;
  std::error_code ec;
  if (fs::exists(target, ec)) return name;
  if (::link(current.c_str(), target.c_str()) == 0) {
    if (auto synced = sync_folder(folder); !synced) return std::unexpected(synced.error());
    return name;
  }
  if (auto copied = copy_record(current, target); !copied) return fail("保存历史版本失败：", copied.error());
  return name;
}

// A program killed while writing leaves its temporary file behind. One that is
// an hour old belongs to no write still running, here or on another computer.
void remove_stale_temporaries(const fs::path& folder, std::int64_t now_ms) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(".") || !name.ends_with(".tmp")) continue;
    struct stat info {};
    // lstat looks at the entry itself, so a symbolic link with a matching name is left alone, as
    // are folders.
    if (::lstat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (now_ms - static_cast<std::int64_t>(info.st_mtime) * 1000 > kHourMs) fs::remove(it->path(), ec);
  }
}

void prune_history(const fs::path& root, std::int64_t now_ms, std::int64_t utc_offset_ms) {
  // The two lists run in step: keep[i] decides the fate of files[i]. Names that do not parse as
  // generations enter neither list and are therefore never removed. A failed removal is ignored,
  // and the next save that prunes considers the file again.
  std::vector<fs::path> files;
  std::vector<Generation> generations;
  std::error_code ec;
  for (fs::directory_iterator it(history_folder(root), ec), end; !ec && it != end; it.increment(ec)) {
    if (auto g = parse_generation_file_name(it->path().filename().string())) {
      files.push_back(it->path());
      generations.push_back(*g);
    }
  }
  const std::vector<bool> keep = generations_to_keep(generations, now_ms, utc_offset_ms);
  for (std::size_t i = 0; i < files.size(); ++i)
    if (!keep[i]) fs::remove(files[i], ec);
}

}  // namespace

fs::path record_folder(const fs::path& root) { return root / kRecordFolder; }
fs::path workspace_file(const fs::path& root) { return record_folder(root) / kWorkspaceFileName; }
fs::path history_folder(const fs::path& root) { return record_folder(root) / kHistoryFolder; }

Json to_json(const WorkspaceHead& head) {
  Json out = Json::object();
  out["writer"] = head.writer;
  out["host"] = head.host;
  out["generation"] = head.generation;
  out["savedAt"] = head.saved_at_ms;
  out["counts"] = counts_json(head.counts);
  return out;
}

WriteDecision decide_write(const std::optional<DiskCounter>& disk, std::uint64_t known, std::string_view writer) {
  if (disk && disk->generation > known && disk->writer != writer) return {true, 0};
  const std::uint64_t larger = std::max(disk ? disk->generation : 0, known);
  return {false, larger >= kLargestGeneration ? kLargestGeneration : larger + 1};
}

namespace {

// A workspace file open for reading.
struct OpenRecord {
  std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> buffer;
  std::unique_ptr<std::istream> in;
  struct stat info {};
};

// None when there is no file; a failure when there is one that cannot be
// opened or is not a regular file. A link there is not followed, and a pipe or
// device is never opened: looked at first, and checked again once open.
Result<std::optional<OpenRecord>> open_record(const fs::path& file) {
  struct stat seen {};
  if (::lstat(file.c_str(), &seen) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<OpenRecord>{};
    return fail(os_failure(errno, "读取记录失败："));
  }
  if (!S_ISREG(seen.st_mode)) return fail(kNotRegular);
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::optional<OpenRecord>{};
    if (errno == ELOOP) return fail(kNotRegular);
    return fail(os_failure(errno, "读取记录失败："));
  }
  OpenRecord record;
  if (::fstat(fd.get(), &record.info) != 0) return fail(os_failure(errno, "读取记录失败："));
  if (!S_ISREG(record.info.st_mode)) return fail(kNotRegular);
  record.buffer = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(fd.release(), std::ios::in | std::ios::binary);
  record.in = std::make_unique<std::istream>(record.buffer.get());
  return std::optional<OpenRecord>(std::move(record));
}

// Every file this program writes ends with the closing brace of its one
// object (and a line feed); one cut short during a copy or a sync does not.
bool ends_like_a_record(std::istream& in) {
  in.clear();
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size <= 0) return false;
  const std::streamoff tail = std::min<std::streamoff>(size, 64);
  in.seekg(size - tail);
  std::string last(static_cast<std::size_t>(tail), '\0');
  if (!in.read(last.data(), tail)) return false;
  const auto end = last.find_last_not_of(" \t\r\n");
  return end != std::string::npos && last[end] == '}';
}

// Why a whole file does not read as a record, "" when it does. Remembered for
// the file last found whole: a page in conflict saves again and again against
// one unchanged file.
std::string whole_record_problem(const OpenRecord& record) {
  struct Seen {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    struct timespec modified {};
  };
  static std::mutex mutex;
  static Seen last_whole;
  const auto same = [&](const Seen& seen) {
    return seen.dev == record.info.st_dev && seen.ino == record.info.st_ino && seen.size == record.info.st_size &&
           seen.modified.tv_sec == record.info.st_mtim.tv_sec && seen.modified.tv_nsec == record.info.st_mtim.tv_nsec;
  };
  {
    std::lock_guard lock(mutex);
    if (same(last_whole)) return {};
  }
  record.in->clear();
  record.in->seekg(0);
  WholeChecker checker;
  if (!Json::sax_parse(*record.in, &checker, nlohmann::detail::input_format_t::json, true)) return kCutShort;
  if (!checker.complete()) return kNotARecord;
  std::lock_guard lock(mutex);
  last_whole = {record.info.st_dev, record.info.st_ino, record.info.st_size, record.info.st_mtim};
  return {};
}

Result<std::optional<WorkspaceHead>> head_of(OpenRecord& record) {
  HeadReader reader;
  (void)Json::sax_parse(*record.in, &reader, nlohmann::detail::input_format_t::json, false);
  if (!reader.reached_document) return fail(kNotARecord);
  if (!reader.has_generation) return fail(reader.saw_generation ? kBadCounter : kNotARecord);
  if (!ends_like_a_record(*record.in)) return fail(kCutShort);
  return std::optional<WorkspaceHead>(reader.head);
}

}  // namespace

Result<std::optional<WorkspaceHead>> read_workspace_head(const fs::path& file) {
  auto opened = open_record(file);
  if (!opened) return std::unexpected(opened.error());
  if (!*opened) return std::optional<WorkspaceHead>{};
  return head_of(**opened);
}

Result<std::optional<Json>> read_workspace_whole(const fs::path& file) {
  auto opened = open_record(file);
  if (!opened) return std::unexpected(opened.error());
  if (!*opened) return std::optional<Json>{};
  auto whole = read_json_document(*(*opened)->in, kMaxRecordDepth);
  if (!whole) return fail(std::string(kNotARecord) + "：", whole.error());
  if (whole->is_object() && whole->contains("index") && !whole->contains("workspace")) {
    auto doc = document_of_manifest(std::move(*whole), parts_folder_of(file), kMaxDocumentDepth);
    if (!doc) return std::unexpected(doc.error());
    return std::optional<Json>(std::move(*doc));
  }
  if (!whole->is_object() || !whole->contains("workspace") || !(*whole)["workspace"].is_object() ||
      !(*whole)["workspace"].contains("projects"))
    return fail(kNotARecord);
  return std::optional<Json>(std::move(*whole));
}

// The id becomes part of a conflict file's name, so slashes and dots are refused along with the
// empty id and anything over 64 characters.
bool is_writer_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

namespace {

// What stands where the workspace file goes, looked at before a save.
struct StandingRecord {
  bool present = false;
  bool regular = false;
  std::optional<WorkspaceHead> head;  // when it can be read
  std::string unreadable;             // why it cannot, when present without a head
  std::int64_t modified_ms = 0;
  bool empty = false;
};

Result<StandingRecord> look_at_record(const fs::path& current) {
  StandingRecord standing;
  struct stat seen {};
  if (::lstat(current.c_str(), &seen) != 0) {
    if (errno == ENOENT) return standing;
    return fail(os_failure(errno));
  }
  standing.present = true;
  standing.regular = S_ISREG(seen.st_mode);
  standing.modified_ms = static_cast<std::int64_t>(seen.st_mtim.tv_sec) * 1000 + seen.st_mtim.tv_nsec / 1'000'000;
  standing.empty = standing.regular && seen.st_size == 0;
  auto opened = open_record(current);
  if (!opened) {
    standing.unreadable = opened.error().text;
    return standing;
  }
  if (!*opened) {
    standing.present = false;  // gone in between
    return standing;
  }
  auto head = head_of(**opened);
  if (!head) standing.unreadable = head.error().text;
  else standing.head = **head;
  return standing;
}

// The other installation's file stops this save only when it can be opened
// whole: a header in front of a cut-off document would offer a file that
// cannot be read.
void check_whole(const fs::path& current, StandingRecord& standing) {
  auto opened = open_record(current);
  std::string problem;
  if (!opened) problem = opened.error().text;
  else if (!*opened) problem = kNotARecord;  // gone in between: nothing to respect
  else if (standing.head && standing.head->format == kPartsFormat) {
    // A record of parts is whole when every part it names reads.
    auto read = read_workspace_whole(current);
    if (!read) problem = read.error().text;
  } else problem = whole_record_problem(**opened);
  if (problem.empty()) return;
  standing.head.reset();
  standing.unreadable = std::move(problem);
}

// The record lock of `root`, whose record folder exists.
Result<HeldFileLock> lock_record(const fs::path& root, std::chrono::milliseconds wait) {
  UniqueFd folder(::open(record_folder(root).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return fail(os_failure(errno));
  auto lock = take_file_lock(folder.get(), std::string(kRecordLockName), wait);
  if (!lock) return fail(os_failure(lock.error()));
  return std::move(*lock);
}

// A root whose records this page wrote or read before must still be there.
bool root_gone(const fs::path& root, std::uint64_t known_generation) {
  if (known_generation == 0) return false;
  std::error_code ec;
  return !fs::is_directory(root, ec);
}

// The record each root holds as this process last wrote it for a writer: the
// parts it names are on disk as long as that record stands. Any other
// (another program's save in between) may have had its unnamed parts swept.
class LastWritten {
 public:
  bool is(const fs::path& root, std::string_view writer, const std::optional<WorkspaceHead>& head) {
    if (!head) return false;
    std::lock_guard lock(mutex_);
    const auto it = heads_.find(root.string() + '\n' + std::string(writer));
    return it != heads_.end() && it->second.writer == head->writer && it->second.generation == head->generation &&
           it->second.saved_at_ms == head->saved_at_ms;
  }
  void set(const fs::path& root, WorkspaceHead head) {
    std::lock_guard lock(mutex_);
    heads_.insert_or_assign(root.string() + '\n' + head.writer, std::move(head));
  }

 private:
  std::mutex mutex_;
  std::map<std::string, WorkspaceHead> heads_;
};

LastWritten& last_written() {
  static LastWritten written;
  return written;
}

// Part files that no record names any more go, at most once an hour per
// root (a marker's time says when), under the record lock.
void sweep_if_due(const fs::path& root, std::int64_t now_ms) {
  const fs::path parts = record_folder(root) / kPartsFolder;
  const fs::path marker = parts / ".swept";
  struct stat info {};
  if (::stat(marker.c_str(), &info) == 0 && now_ms - static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 < kHourMs)
    return;
  std::error_code ec;
  if (!fs::is_directory(parts, ec)) return;
  std::vector<fs::path> manifests{workspace_file(root)};
  for (fs::directory_iterator it(history_folder(root), ec), end; !ec && it != end; it.increment(ec))
    if (parse_generation_file_name(it->path().filename().string())) manifests.push_back(it->path());
  for (fs::directory_iterator it(record_folder(root), ec), end; !ec && it != end; it.increment(ec))
    if (parse_conflict_file_name(it->path().filename().string())) manifests.push_back(it->path());
  sweep_parts(parts, manifests, now_ms);
  (void)replace_record(marker, "");
}

// Writes the parts a record names, then the record.
Result<StoredNames> write_record(const fs::path& target, const Json& header, StoredDocument& stored,
                                 const ReplaceFault& fault) {
  StoredNames named;
  if (!stored.pages.empty()) {
    auto put = store_parts(parts_folder_of(target), stored);
    if (!put) return std::unexpected(put.error());
    named = std::move(*put);
  }
  if (auto written = replace_record(target, manifest_text(header, stored), fault); !written)
    return std::unexpected(written.error());
  return named;
}

}  // namespace

Result<Json> request_document(const SaveRequest& request) {
  if (request.stored) return assemble_stored(*request.stored);
  return parse_document(request.document);
}

Result<SaveOutcome> save_workspace(SaveRequest request, const ReplaceFault& fault) {
  if (request.root.empty()) return fail("写入记录失败：没有数据目录");
  if (!is_writer_id(request.writer)) return fail(FailureKind::invalid, "写入记录失败：写入者标识无效");
  auto document = stored_of(request);
  if (!document) return fail("写入记录失败：", document.error());

  const fs::path root(request.root);
  SaveOutcome outcome;
  outcome.saved_at_ms = request.now_ms;
  if (root_gone(root, request.known_generation)) {
    outcome.root_missing = true;
    return outcome;
  }
  // Created on demand like the archive folders themselves (the default root
  // exists only once something is written there).
  if (auto made = ensure_folder(record_folder(root)); !made) return fail("写入记录失败：", made.error());
  remove_stale_temporaries(record_folder(root), request.now_ms);

  // Held until the new file is in place: another process, on this computer or
  // another, reads and decides only once this one has replaced the file.
  auto lock = lock_record(root, request.lock_wait);
  if (!lock) return fail("写入记录失败：", lock.error());
  const bool busy = lock->state == LockState::HeldElsewhere;

  const fs::path current = workspace_file(root);
  auto looked = look_at_record(current);
  if (!looked) return fail("写入记录失败：", looked.error());
  StandingRecord& standing = *looked;
  // Parts that an earlier save of this process put on disk are named without
  // being written again, which is safe only while its record stands.
  if (!busy && !last_written().is(root, request.writer, standing.head) &&
      pages_missing(record_folder(root) / kPartsFolder, *document)) {
    outcome.missing_parts = true;
    return outcome;
  }
  // An unreadable file carries no counter to respect; it is kept as a generation below.
  auto decide = [&] {
    return decide_write(
        standing.head ? std::optional(DiskCounter{standing.head->generation, standing.head->writer}) : std::nullopt,
        request.known_generation, request.writer);
  };
  // Without the lock, what stands there may be replaced before this save would
  // be: nothing is decided against it.
  WriteDecision decision = busy ? WriteDecision{true, 0} : decide();
  if (decision.conflict && !busy) {
    check_whole(current, standing);
    decision = decide();
  }

  if (decision.conflict) {
    outcome.conflict = true;
    outcome.busy = busy;
    outcome.disk = standing.head;
    outcome.conflict_file = is_own_conflict_file(request.conflict_file, request.writer)
                                ? request.conflict_file
                                : conflict_file_name({request.writer, request.now_ms});
    auto written =
        write_record(record_folder(root) / outcome.conflict_file,
                     header_of(request, request.known_generation, document->counts, kPartsFormat), *document, fault);
    if (!written) return fail("写入记录失败：", written.error());
    outcome.stored = std::move(*written);
    return outcome;
  }

  if (standing.present) {
    if (!standing.head) outcome.replaced = ReplacedRecord{standing.unreadable, ""};
    // A link, a pipe or an empty file holds nothing to keep; a file that cannot
    // be read is kept pinned, for a person to look at.
    if (standing.regular && !standing.empty) {
      const Generation previous{standing.head ? standing.head->saved_at_ms : standing.modified_ms,
                                request.keep_previous || !standing.head};
      auto kept = keep_previous(root, current, previous);
      if (!kept) return fail("写入记录失败：", kept.error());
      if (outcome.replaced) outcome.replaced->kept = *kept;
    }
  }
  const Json header = header_of(request, decision.generation, document->counts, kPartsFormat);
  auto written = write_record(current, header, *document, fault);
  if (!written) return fail("写入记录失败：", written.error());
  outcome.stored = std::move(*written);
  last_written().set(root, WorkspaceHead{request.writer, request.host, decision.generation, request.now_ms,
                                         document->counts, kPartsFormat});
  prune_history(root, request.now_ms, request.utc_offset_ms);
  sweep_if_due(root, request.now_ms);
  outcome.generation = decision.generation;
  return outcome;
}

Result<std::string> keep_as_generation(const SaveRequest& request) {
  if (!is_writer_id(request.writer)) return fail(FailureKind::invalid, "保存历史版本失败：写入者标识无效");
  auto document = parse_document(request.document);
  if (!document) return fail("保存历史版本失败：", document.error());
  const fs::path root(request.root);
  if (root_gone(root, request.known_generation))
    return fail(FailureKind::not_found, "保存历史版本失败：数据目录已不存在");
  if (auto made = ensure_folder(history_folder(root)); !made) return fail("保存历史版本失败：", made.error());
  const std::string name = generation_file_name({request.now_ms, true});
  const std::string text = envelope_text(request, request.known_generation, std::move(*document));
  if (auto written = replace_record(history_folder(root) / name, text); !written)
    return fail("保存历史版本失败：", written.error());
  return name;
}

Result<std::vector<HistoryEntry>> list_history(const fs::path& root) {
  std::vector<HistoryEntry> entries;
  std::error_code ec;
  fs::directory_iterator it(history_folder(root), ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return fail(os_failure(ec, "读取历史版本失败："));
  if (!ec) {
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) return fail(os_failure(ec, "读取历史版本失败："));
      const std::string name = it->path().filename().string();
      const auto generation = parse_generation_file_name(name);
      if (!generation) continue;
      HistoryEntry entry{name, generation->pinned, generation->saved_at_ms, std::nullopt};
      if (auto head = read_workspace_head(it->path()); head && *head) entry.head = **head;
      entries.push_back(std::move(entry));
    }
  }
  // Conflict files stay beside the workspace file, where their writers go on
  // saving into them; they are listed with the generations, by their last save.
  for (fs::directory_iterator files(record_folder(root), ec), end; !ec && files != end; files.increment(ec)) {
    const std::string name = files->path().filename().string();
    const auto conflict = parse_conflict_file_name(name);
    if (!conflict) continue;
    HistoryEntry entry{name, false, conflict->saved_at_ms, std::nullopt, true};
    if (auto head = read_workspace_head(files->path()); head && *head) {
      entry.head = **head;
      entry.saved_at_ms = entry.head->saved_at_ms;
    }
    entries.push_back(std::move(entry));
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const HistoryEntry& a, const HistoryEntry& b) { return a.saved_at_ms > b.saved_at_ms; });
  return entries;
}

Result<std::optional<Json>> read_generation(const fs::path& root, std::string_view name) {
  // Only a name of the generation or conflict form: no folder parts, nothing
  // outside the record folder.
  if (parse_generation_file_name(name)) return read_workspace_whole(history_folder(root) / std::string(name));
  if (parse_conflict_file_name(name)) return read_workspace_whole(record_folder(root) / std::string(name));
  return fail(FailureKind::invalid, "读取历史版本失败：名称无效");
}

}  // namespace pellum
