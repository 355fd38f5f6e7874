/*
 * Answers the page's two search commands from one index file per root. An update takes the root's
 * writer lock, skips items whose stamp has not moved, reads changed files on threads and writes to
 * the index from the calling thread alone, committing in batches. A query works beside it without
 * that lock and turns the hits into JSON. Both go through on_index, which opens the index for the
 * run and repeats the work once on a fresh file if the first was spoilt. The handlers rely on the
 * argument checks registered with the commands and do not test those shapes again.
 */
#include "core/search/search_commands.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "core/search/search_index.h"
#include "core/search/search_text.h"

namespace pellum {
namespace fs = std::filesystem;
namespace {

// An update commits after this many items, skipped ones included, or after kFilesPerCommit files
// read, so that queries see progress and a failure loses no more than the work since the last
// commit.
constexpr std::size_t kRecordItemsPerCommit = 2000;
constexpr std::size_t kFilesPerCommit = 64;

// Files read at once: one per processor, at least two, at most eight.
std::size_t reading_window() {
  const unsigned cores = std::thread::hardware_concurrency();
  // hardware_concurrency may give 0 when the count is unknown, which becomes 2; 1 becomes 2 as
  // well, 6 stays 6 and 16 is cut to 8.
  return std::clamp<std::size_t>(cores == 0 ? 2 : cores, 2, 8);
}

// The contains test has to come first: indexing a const Json object with a key it lacks is
// undefined.
bool is_text(const Json& object, const char* key) { return object.contains(key) && object[key].is_string(); }

std::string text_of(const Json& object, const char* key) {
  return is_text(object, key) ? object[key].get<std::string>() : std::string();
}

// The key must not be empty because the index finds, replaces and removes an item by it. An item
// with a path has its text read from that file.
Result<void> check_items(const Json& value) {
  if (!value.is_array()) return fail(FailureKind::invalid, "expected a list");
  for (const auto& item : value) {
    if (!item.is_object() || !is_text(item, "key") || item["key"].get<std::string>().empty() || !is_text(item, "kind"))
      return fail(FailureKind::invalid, "every item needs the texts key and kind");
    for (const char* key :
         {"project", "exp", "file", "label", "title", "tpl", "date", "fileKind", "stamp", "text", "path"})
      if (item.contains(key) && !item[key].is_string())
        return fail(FailureKind::invalid, std::string("an item's ") + key + " must be a text");
    if (item.contains("version") && !item["version"].is_number_integer())
      return fail(FailureKind::invalid, "an item's version must be a whole number");
  }
  return {};
}

Result<void> check_fields(const Json& value) {
  if (!value.is_array()) return fail(FailureKind::invalid, "expected a list");
  for (const auto& field : value) {
    if (!field.is_object() || !is_text(field, "value") || !field.contains("labels") || !field["labels"].is_array())
      return fail(FailureKind::invalid, "every field needs labels and a value");
    for (const auto& label : field["labels"])
      if (!label.is_string()) return fail(FailureKind::invalid, "labels must be texts");
  }
  return {};
}

Result<void> check_flag(const Json& value) {
  if (!value.is_boolean()) return fail(FailureKind::invalid, "expected true or false");
  return {};
}

Result<void> check_limit(const Json& value) {
  if (!value.is_number_integer()) return fail(FailureKind::invalid, "expected a whole number");
  return {};
}

SearchItem item_of(const Json& j) {
  SearchItem item;
  item.key = text_of(j, "key");
  item.kind = text_of(j, "kind");
  item.project = text_of(j, "project");
  item.exp = text_of(j, "exp");
  item.file = text_of(j, "file");
  item.label = text_of(j, "label");
  item.title = text_of(j, "title");
  item.tpl = text_of(j, "tpl");
  item.date = text_of(j, "date");
  item.file_kind = text_of(j, "fileKind");
  item.stamp = text_of(j, "stamp");
  item.text = text_of(j, "text");
  if (j.contains("version")) item.version = j["version"].get<std::int64_t>();
  return item;
}

// One writer per index at a time; queries read beside it.
std::mutex& writer_lock(const fs::path& file) {
  // The guard covers the map alone, not the index. Entries are never erased, so the returned
  // reference stays valid after the guard is released.
  static std::mutex guard;
  static std::map<fs::path, std::unique_ptr<std::mutex>> locks;
  const std::lock_guard lock(guard);
  auto& slot = locks[file];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

// The file's size and change time: its text is read again when either moves.
std::string file_stamp(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  // The text cap is part of the stamp, so changing the cap has the files read again. A file of
  // 1200 bytes changed at second 50 gives 1200:50.0: followed by the cap.
  return std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec) + ":" + std::to_string(kFileTextCap);
}

Json hit_json(const SearchHit& hit) {
  const SearchItem& i = hit.item;
  Json j{{"key", i.key},   {"kind", i.kind},          {"project", i.project},  {"exp", i.exp},
         {"file", i.file}, {"label", i.label},        {"title", i.title},      {"tpl", i.tpl},
         {"date", i.date}, {"fileKind", i.file_kind}, {"snippet", hit.snippet}};
  if (i.version != 0) j["version"] = i.version;
  return j;
}

// The order matters: items first, then the files still waiting, then the named removals, then the
// sweep of a full update, all before the last commit. An early return on a failure leaves the
// transaction open, and closing the index rolls it back.
Result<Json> update_index(SearchIndex& index, JobRegistry& jobs, const Json& args, HostServices& host) {
  const bool full = args.contains("full") && args["full"].get<bool>();
  const Json& items = args["items"];
  const std::string job_id = args.contains("job") ? args["job"].get<std::string>() : std::string();
  std::unique_ptr<JobRegistry::Handle> job;
  std::optional<JobProgress> progress;
  if (!job_id.empty()) {
    job = jobs.start(job_id);
    progress.emplace(host, job_id);
  }
  std::int64_t indexed = 0, unchanged = 0, removed = 0;
  Json failed = Json::array();
  if (auto r = index.begin(); !r) return fail(r.error());
  std::size_t since_commit = 0, files_since_commit = 0;
  const auto total = static_cast<std::uint64_t>(items.size());
  std::uint64_t done = 0;
  // Files whose text is to be read: read a window at a time on threads of
  // their own, then written here in order; the window bounds what is held
  // (its files' text, at most the cap each) and is committed as one.
  struct Pending {
    SearchItem item;
    std::string path;
    Result<std::string> text = std::string();
  };
  std::vector<Pending> window;
  const auto flush_window = [&]() -> Result<void> {
    if (window.empty()) return {};
    std::vector<std::thread> readers;
    readers.reserve(window.size());
    // Each thread writes the text of its own entry, and the window does not change size until all
    // are joined, so no lock is needed. The threads must not touch the index, whose connection is
    // opened without a mutex.
    for (auto& p : window)
      readers.emplace_back([&p] { p.text = file_text(p.path, text_kind_of(fs::path(p.path).filename().string())); });
    for (auto& t : readers) t.join();
    for (auto& p : window) {
      // An unreadable file is reported and still put, so its title and other details stay in the
      // index.
      if (!p.text) {
        failed.push_back({{"key", p.item.key},
                          {"error", p.text.error().text},
                          {"kind", std::string(failure_kind_name(p.text.error().kind))}});
        p.item.stamp.clear();  // tried again at the next sync
      } else {
        p.item.text = std::move(*p.text);
      }
      if (auto r = index.put(p.item); !r) return r;
      ++indexed;
    }
    done += window.size();
    files_since_commit += window.size();
    window.clear();
    // Tested between windows, so a transaction may run past the number: windows of 6 files commit
    // after 11 of them, at 66.
    if (files_since_commit >= kFilesPerCommit) {
      // Queries see the work so far; the index merges fewer, larger segments.
      if (auto r = index.commit(); !r) return r;
      if (auto r = index.begin(); !r) return r;
      since_commit = files_since_commit = 0;
    }
    if (progress) progress->report(done, total);
    return {};
  };
  for (const auto& j : items) {
    // What is already written is kept, and the next update skips it by its stamp. Files waiting in
    // the window were never put, and the sweep is not reached, so items not yet marked stay.
    if (job && job->cancelled()) {
      if (auto r = index.commit(); !r) return fail(r.error());
      return fail(FailureKind::cancelled, "已停止建立搜索索引");
    }
    SearchItem item = item_of(j);
    // Marked before the stamp is looked at, so that unchanged items survive the sweep too.
    if (full)
      if (auto r = index.mark(item.key); !r) return fail(r.error());
    const std::string path = text_of(j, "path");
    if (!path.empty()) {
      // The file's own stamp and the page's one of where it belongs (its
      // experiment's title and date): either moving has it indexed again.
      item.stamp = file_stamp(path);
      // An empty stamp means the file could not be found and must stay empty, since the branches
      // below tell a missing file by it.
      if (!item.stamp.empty()) item.stamp += "|" + text_of(j, "stamp");
      auto needed = index.needs(item.key, item.stamp);
      if (!needed) return fail(needed.error());
      if (!*needed) {
        ++unchanged;
        ++done;
      } else if (item.stamp.empty()) {
        // The item stays in the index with an empty stamp. If the file is still missing next time,
        // the stamps match and it counts as unchanged, so it is reported once.
        failed.push_back({{"key", item.key}, {"error", "文件不在了：" + path}, {"kind", "not_found"}});
        if (auto r = index.put(item); !r) return fail(r.error());
        ++indexed;
        ++done;
      } else {
        window.push_back({std::move(item), path});
        if (window.size() >= reading_window())
          if (auto r = flush_window(); !r) return fail(r.error());
      }
    } else {
      auto needed = index.needs(item.key, item.stamp);
      if (!needed) return fail(needed.error());
      // A record without a stamp cannot be compared, so it is written each time.
      if (*needed || item.stamp.empty()) {
        if (auto r = index.put(item); !r) return fail(r.error());
        ++indexed;
      } else {
        ++unchanged;
      }
      ++done;
    }
    if (++since_commit >= kRecordItemsPerCommit) {
      if (auto r = index.commit(); !r) return fail(r.error());
      if (auto r = index.begin(); !r) return fail(r.error());
      since_commit = 0;
    }
    if (progress) progress->report(done, total);
  }
  // Writes the files still waiting in a partly filled window. It comes before the removals, so a
  // key that is both sent and removed ends up removed.
  if (auto r = flush_window(); !r) return fail(r.error());
  if (args.contains("removed")) {
    for (const auto& key : args["removed"]) {
      if (auto r = index.remove(key.get<std::string>()); !r) return fail(r.error());
      ++removed;
    }
  }
  if (full) {
    auto gone = index.remove_unmarked();
    if (!gone) return fail(gone.error());
    removed += *gone;
  }
  if (auto r = index.commit(); !r) return fail(r.error());
  if (progress) progress->report(total, total, true);
  auto bytes = index.text_bytes();
  if (!bytes) return fail(bytes.error());
  return Json{{"indexed", indexed},        {"textBytes", *bytes},         {"unchanged", unchanged},
              {"removed", removed},        {"failed", std::move(failed)}, {"generation", index.generation()},
              {"rebuilt", index.rebuilt()}};
}

Result<Json> query_index(SearchIndex& index, const Json& args) {
  const auto started = std::chrono::steady_clock::now();
  SearchQuery q;
  q.terms = args["terms"].get<std::vector<std::string>>();
  if (args.contains("fields"))
    for (const auto& f : args["fields"])
      q.fields.push_back({f["labels"].get<std::vector<std::string>>(), f["value"].get<std::string>()});
  q.project = text_of(args, "project");
  q.tpl = text_of(args, "tpl");
  q.from = text_of(args, "from");
  q.to = text_of(args, "to");
  q.file_kind = text_of(args, "fileKind");
  if (args.contains("limit")) q.limit = args["limit"].get<int>();
  auto answer = index.query(q);
  if (!answer) return fail(answer.error());
  Json hits = Json::array();
  for (const auto& hit : answer->hits) hits.push_back(hit_json(hit));
  const double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  return Json{{"hits", std::move(hits)},
              {"total", answer->total},
              {"more", answer->more},
              {"generation", index.generation()},
              {"tookMs", took}};
}

// Runs `work` on the root's index; an index found spoilt on the way is made
// anew (empty, with a new generation, so the page sends everything) and the
// work runs once more on it.
template <class Work>
Result<Json> on_index(const fs::path& file, const std::string& root, Work work) {
  // The second round returns its result whatever it is, so a file that keeps failing does not loop
  // for ever.
  for (int attempt = 0;; ++attempt) {
    auto opened = SearchIndex::open(file, root);
    if (!opened) return fail(opened.error());
    auto done = work(**opened);
    if (done || attempt > 0 || !(*opened)->spoilt()) return done;
    // The connection is closed before its files are deleted; opening then creates an empty index.
    opened->reset();
    SearchIndex::discard(file);
  }
}

Result<Json> run_update(JobRegistry& jobs, const SearchIndexPlace& place, const Json& args, HostServices& host) {
  const std::string root = args["root"].get<std::string>();
  const fs::path file = place(root);
  // Held over the opening, the work and a possible second round, so updates of the same root from
  // this process run one after another.
  const std::lock_guard writing(writer_lock(file));
  return on_index(file, root, [&](SearchIndex& index) { return update_index(index, jobs, args, host); });
}

Result<Json> run_query(const SearchIndexPlace& place, const Json& args) {
  const std::string root = args["root"].get<std::string>();
  return on_index(place(root), root, [&](SearchIndex& index) { return query_index(index, args); });
}

}  // namespace

void register_search_commands(Dispatcher& dispatcher, JobRegistry& jobs, SearchIndexPlace place) {
  if (!place) place = search_index_file;
  // jobs is captured by reference and must outlive the dispatcher; place is copied into both
  // commands.
  dispatcher.add(Command{
      .name = "search_update",
      .args = {{"root"},
               {.key = "items", .type = ArgType::Custom, .check = check_items},
               {.key = "removed", .type = ArgType::TextList, .optional = true},
               {.key = "full", .type = ArgType::Custom, .check = check_flag, .optional = true},
               {.key = "job", .optional = true}},
      .runs_on = RunsOn::Task,
      .run = [&jobs, place](const Json& args, HostServices& host) { return run_update(jobs, place, args, host); },
  });
  dispatcher.add(Command{
      .name = "search_query",
      .args = {{"root"},
               {"terms", ArgType::TextList},
               {.key = "fields", .type = ArgType::Custom, .check = check_fields, .optional = true},
               {.key = "project", .optional = true},
               {.key = "tpl", .optional = true},
               {.key = "from", .optional = true},
               {.key = "to", .optional = true},
               {.key = "fileKind", .optional = true},
               {.key = "limit", .type = ArgType::Custom, .check = check_limit, .optional = true}},
      .runs_on = RunsOn::Task,
      .run = [place](const Json& args, HostServices&) { return run_query(place, args); },
  });
}

}  // namespace pellum
