#include "core/workspace/workspace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <vector>

#include "core/base/os_error.h"
#include "core/base/unique_fd.h"
#include "core/workspace/workspace_history.h"

namespace pellum {
namespace fs = std::filesystem;

namespace {

constexpr int kFormat = 1;
constexpr std::string_view kConflictPrefix = "conflict-";

Result<void> sync_folder(const fs::path& folder) {
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return fail(os_error_text(errno));
  // Some network and FAT file systems cannot flush a folder; the rename is all they offer.
  if (::fsync(dir.get()) != 0 && errno != EINVAL && errno != ENOTSUP) return fail(os_error_text(errno));
  return {};
}

// Replaces `target` inside the record folder; a link standing there is replaced, never followed.
Result<void> replace_record(const fs::path& target, std::string_view text, const ReplaceFault& fault = {}) {
  if (auto written = replace_file_contents(target, text, LinkAtTarget::Replace, fault); !written)
    return fail(os_error_text(written.error()));
  return {};
}

// Copies in pieces: a workspace of many files is tens of megabytes.
Result<void> copy_record(const fs::path& from, const fs::path& to) {
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return fail(os_error_text(errno));
  auto out = ReplacementFile::create(to, LinkAtTarget::Replace);
  if (!out) return fail(os_error_text(out.error()));
  std::vector<char> buffer(std::size_t{1} << 20);
  for (;;) {
    const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(os_error_text(errno));
    if (got == 0) break;
    if (auto written = out->write({buffer.data(), static_cast<std::size_t>(got)}); !written)
      return fail(os_error_text(written.error()));
  }
  if (auto committed = out->commit(); !committed) return fail(os_error_text(committed.error()));
  return {};
}

Result<void> ensure_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail("创建目录失败：" + os_error_text(ec));
  return {};
}

// Reads members of the top-level object up to "workspace" and stops there.
class HeadReader final : public nlohmann::json_sax<Json> {
 public:
  WorkspaceHead head;
  bool has_generation = false;
  bool reached_document = false;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t value) override { return take(value); }
  bool number_unsigned(number_unsigned_t value) override { return take(static_cast<std::int64_t>(value)); }
  bool number_float(number_float_t value, const string_t&) override { return take(static_cast<std::int64_t>(value)); }
  bool string(string_t& value) override {
    if (depth_ == 1 && key_ == "writer") head.writer = value;
    if (depth_ == 1 && key_ == "host") head.host = value;
    return true;
  }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    ++depth_;
    return true;
  }
  bool end_object() override {
    if (depth_ == 2) in_counts_ = false;
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool key(string_t& value) override {
    if (depth_ == 1) {
      key_ = value;
      in_counts_ = value == "counts";
      if (value == "workspace") {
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
  bool take(std::int64_t value) {
    if (depth_ == 1 && key_ == "generation" && value >= 0) {
      head.generation = static_cast<std::uint64_t>(value);
      has_generation = true;
    }
    if (depth_ == 1 && key_ == "savedAt") head.saved_at_ms = value;
    if (depth_ == 2 && in_counts_) {
      if (count_key_ == "projects") head.counts.projects = value;
      if (count_key_ == "experiments") head.counts.experiments = value;
      if (count_key_ == "files") head.counts.files = value;
    }
    return true;
  }

  int depth_ = 0;
  std::string key_;
  std::string count_key_;
  bool in_counts_ = false;
};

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
  Json doc = Json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || !doc.contains("projects") || !doc["projects"].is_array())
    return fail("不是有效的工作区文档");
  return doc;
}

// Pretty, so that a person can read and compare the files.
std::string envelope_text(const SaveRequest& request, std::uint64_t generation, Json document) {
  Json out = Json::object();
  out["format"] = kFormat;
  out["writer"] = request.writer;
  out["host"] = request.host;
  out["generation"] = generation;
  out["savedAt"] = request.now_ms;
  out["counts"] = counts_json(count_document(document));
  out["workspace"] = std::move(document);
  std::string text = out.dump(2, ' ', false, Json::error_handler_t::replace);
  text.push_back('\n');
  return text;
}

std::string utc_stamp(std::int64_t ms) {
  // The generation name's stamp without its prefix and suffix.
  const std::string name = generation_file_name({ms, false});
  return name.substr(std::string_view("workspace-").size(),
                     name.size() - std::string_view("workspace-").size() - std::string_view(".json").size());
}

bool is_own_conflict_file(std::string_view name, std::string_view writer) {
  const std::string prefix = std::string(kConflictPrefix) + std::string(writer) + "-";
  if (!name.starts_with(prefix) || !name.ends_with(".json")) return false;
  const std::string_view stamp = name.substr(prefix.size(), name.size() - prefix.size() - 5);
  return parse_generation_file_name("workspace-" + std::string(stamp) + ".json").has_value() &&
         !stamp.ends_with("-kept");
}

// The file about to be replaced becomes a generation: a second name for the
// same data where the file system allows it, otherwise a copy.
Result<void> keep_previous(const fs::path& root, const fs::path& current, const Generation& generation) {
  const fs::path folder = history_folder(root);
  if (auto made = ensure_folder(folder); !made) return made;
  const fs::path target = folder / generation_file_name(generation);
  std::error_code ec;
  if (fs::exists(target, ec)) return {};
  if (::link(current.c_str(), target.c_str()) == 0) return sync_folder(folder);
  if (auto copied = copy_record(current, target); !copied) return fail("保存历史版本失败：" + copied.error());
  return {};
}

// A program killed while writing leaves its temporary file behind. One that is
// an hour old belongs to no write still running, here or on another computer.
void remove_stale_temporaries(const fs::path& folder, std::int64_t now_ms) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(".") || !name.ends_with(".tmp")) continue;
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (now_ms - static_cast<std::int64_t>(info.st_mtime) * 1000 > kHourMs) fs::remove(it->path(), ec);
  }
}

void prune_history(const fs::path& root, std::int64_t now_ms, std::int64_t utc_offset_ms) {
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
  return {false, std::max(disk ? disk->generation : 0, known) + 1};
}

namespace {

// None when there is no file; a failure when there is one that cannot be opened.
Result<std::optional<std::ifstream>> open_record(const fs::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::ifstream>{};
    return fail("读取记录失败：" + os_error_text(errno));
  }
  if (!S_ISREG(info.st_mode)) return fail("读取记录失败：不是普通文件");
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("读取记录失败：" + os_error_text(errno != 0 ? errno : EIO));
  return std::optional<std::ifstream>(std::move(in));
}

}  // namespace

Result<std::optional<WorkspaceHead>> read_workspace_head(const fs::path& file) {
  auto opened = open_record(file);
  if (!opened) return std::unexpected(opened.error());
  if (!*opened) return std::optional<WorkspaceHead>{};
  std::ifstream& in = **opened;
  HeadReader reader;
  (void)Json::sax_parse(in, &reader, nlohmann::detail::input_format_t::json, false);
  if (!reader.reached_document || !reader.has_generation) return fail("读取记录失败：不是有效的工作区记录");
  return std::optional<WorkspaceHead>(reader.head);
}

Result<std::optional<Json>> read_workspace_whole(const fs::path& file) {
  auto opened = open_record(file);
  if (!opened) return std::unexpected(opened.error());
  if (!*opened) return std::optional<Json>{};
  std::ifstream& in = **opened;
  Json whole = Json::parse(in, nullptr, false);
  if (whole.is_discarded() || !whole.is_object() || !whole.contains("workspace") || !whole["workspace"].is_object() ||
      !whole["workspace"].contains("projects"))
    return fail("读取记录失败：不是有效的工作区记录");
  return std::optional<Json>(std::move(whole));
}

bool is_writer_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

Result<SaveOutcome> save_workspace(SaveRequest request, const ReplaceFault& fault) {
  if (request.root.empty()) return fail("写入记录失败：没有数据目录");
  if (!is_writer_id(request.writer)) return fail("写入记录失败：写入者标识无效");
  auto document = request.parsed_document ? Result<Json>(std::move(*request.parsed_document))
                                          : parse_document(request.document);
  if (!document) return fail("写入记录失败：" + document.error());

  const fs::path root(request.root);
  // Created on demand like the archive folders themselves (the default root
  // exists only once something is written there).
  if (auto made = ensure_folder(record_folder(root)); !made) return fail("写入记录失败：" + made.error());
  remove_stale_temporaries(record_folder(root), request.now_ms);

  const fs::path current = workspace_file(root);
  auto disk = read_workspace_head(current);
  std::error_code exists_ec;
  const bool file_there = fs::exists(current, exists_ec);
  // An unreadable file carries no counter to respect; it is kept as a generation below.
  const std::optional<WorkspaceHead> head = disk ? *disk : std::optional<WorkspaceHead>{};
  const WriteDecision decision =
      decide_write(head ? std::optional(DiskCounter{head->generation, head->writer}) : std::nullopt,
                   request.known_generation, request.writer);

  SaveOutcome outcome;
  outcome.saved_at_ms = request.now_ms;
  if (decision.conflict) {
    outcome.conflict = true;
    outcome.disk = head;
    outcome.conflict_file = is_own_conflict_file(request.conflict_file, request.writer)
                                ? request.conflict_file
                                : std::string(kConflictPrefix) + request.writer + "-" + utc_stamp(request.now_ms) +
                                      ".json";
    const std::string text = envelope_text(request, request.known_generation, std::move(*document));
    if (auto written = replace_record(record_folder(root) / outcome.conflict_file, text, fault); !written)
      return fail("写入记录失败：" + written.error());
    return outcome;
  }

  if (file_there) {
    std::int64_t previous_time = head ? head->saved_at_ms : 0;
    if (!head) {
      struct stat info {};
      if (::stat(current.c_str(), &info) == 0) previous_time = static_cast<std::int64_t>(info.st_mtime) * 1000;
    }
    if (auto kept = keep_previous(root, current, {previous_time, request.keep_previous}); !kept)
      return fail("写入记录失败：" + kept.error());
  }
  const std::string text = envelope_text(request, decision.generation, std::move(*document));
  if (auto written = replace_record(current, text, fault); !written) return fail("写入记录失败：" + written.error());
  prune_history(root, request.now_ms, request.utc_offset_ms);
  outcome.generation = decision.generation;
  return outcome;
}

Result<std::string> keep_as_generation(const SaveRequest& request) {
  if (!is_writer_id(request.writer)) return fail("保存历史版本失败：写入者标识无效");
  auto document = parse_document(request.document);
  if (!document) return fail("保存历史版本失败：" + document.error());
  const fs::path root(request.root);
  if (auto made = ensure_folder(history_folder(root)); !made) return fail("保存历史版本失败：" + made.error());
  const std::string name = generation_file_name({request.now_ms, true});
  const std::string text = envelope_text(request, request.known_generation, std::move(*document));
  if (auto written = replace_record(history_folder(root) / name, text); !written)
    return fail("保存历史版本失败：" + written.error());
  return name;
}

Result<std::vector<HistoryEntry>> list_history(const fs::path& root) {
  std::vector<HistoryEntry> entries;
  std::error_code ec;
  fs::directory_iterator it(history_folder(root), ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return entries;
    return fail("读取历史版本失败：" + os_error_text(ec));
  }
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return fail("读取历史版本失败：" + os_error_text(ec));
    const std::string name = it->path().filename().string();
    const auto generation = parse_generation_file_name(name);
    if (!generation) continue;
    HistoryEntry entry{name, generation->pinned, generation->saved_at_ms, std::nullopt};
    if (auto head = read_workspace_head(it->path()); head && *head) entry.head = **head;
    entries.push_back(std::move(entry));
  }
  std::sort(entries.begin(), entries.end(),
            [](const HistoryEntry& a, const HistoryEntry& b) { return a.saved_at_ms > b.saved_at_ms; });
  return entries;
}

Result<std::optional<Json>> read_generation(const fs::path& root, std::string_view name) {
  // Only a name of the generation form: no folder parts, nothing outside history.
  if (!parse_generation_file_name(name)) return fail("读取历史版本失败：名称无效");
  return read_workspace_whole(history_folder(root) / std::string(name));
}

}  // namespace pellum
