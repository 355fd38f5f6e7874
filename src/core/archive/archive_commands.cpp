#include "core/archive/archive_commands.h"

#include <chrono>
#include <iterator>
#include <memory>
#include <optional>
#include <thread>

#include "core/archive/archive_copy.h"
#include "core/archive/archive_leftovers.h"
#include "core/archive/archive_verify.h"
#include "core/archive/copy_budget.h"
#include "core/archive/journal_replay.h"
#include "core/base/automation_hold.h"
#include "core/base/sha256.h"
#include "core/bridge/page_scripts.h"
#include "core/bridge/task_control.h"
#include "core/update/update_config.h"
#include "core/update/update_download.h"
#include "core/workspace/audit_journal.h"

namespace pellum {
namespace {

constexpr auto kProgressInterval = std::chrono::milliseconds(150);

// Passes progress to the page entry's `archive` at most every 150 ms.
std::function<void(const ArchiveProgress&)> progress_to_page(HostServices& host, std::string task) {
  // std::function needs a copyable callable, and copies of this one share the gate. The copy
  // command relies on that: its progress callback and the copy held by copy_budget keep to one
  // common interval.
  auto gate = std::make_shared<ProgressGate>(kProgressInterval);
  return [&host, task = std::move(task), gate](const ArchiveProgress& p) {
    // Reports that come too early are dropped, not queued, so the page may not see the last one.
    // The command's own answer marks the end.
    if (!gate->due(ProgressGate::Clock::now())) return;
    Json event = Json::object();
    event["task"] = task;
    event["bytes_done"] = p.bytes_done;
    event["bytes_total"] = p.bytes_total;
    event["files_done"] = p.files_done;
    event["file_count"] = p.file_count;
    event["current"] = p.current;
    // When no script can be built from the event, this report is left out and the task goes on.
    if (auto script = page_call(PageMethod::Archive, event)) host.eval_in_page(std::move(*script));
  };
}

Result<void> check_recorded_files(const Json& value) {
  if (!value.is_array()) return fail(FailureKind::invalid, "invalid type: expected a sequence of file records");
  for (const auto& item : value) {
    if (!item.is_object() || !item.contains("path") || !item["path"].is_string())
      return fail(FailureKind::invalid, "invalid file record: expected an object with a `path` text");
    if (item.contains("sha256") && !item["sha256"].is_null() &&
        !(item["sha256"].is_string() &&
          (item["sha256"].get<std::string>().empty() || is_sha256_hex(item["sha256"].get<std::string>(), true))))
      return fail(FailureKind::invalid, "invalid file record: `sha256` must be 64 lower-case hex digits");
    if (item.contains("size") && !item["size"].is_null() && !item["size"].is_number_unsigned() &&
        !(item["size"].is_number_integer() && item["size"].get<std::int64_t>() >= 0))
      return fail(FailureKind::invalid, "invalid file record: `size` must be a whole number of bytes");
  }
  return {};
}

std::vector<RecordedFile> recorded_files(const Json& value) {
  std::vector<RecordedFile> out;
  for (const auto& item : value) {
    RecordedFile record{item["path"].get<std::string>(), {}, std::nullopt};
    if (item.contains("sha256") && item["sha256"].is_string()) record.sha256 = item["sha256"].get<std::string>();
    if (item.contains("size") && item["size"].is_number_integer()) record.size = item["size"].get<std::uint64_t>();
    out.push_back(std::move(record));
  }
  return out;
}

// The page's names for a batch it will record: {"batch", "project", "experiment"}.
Result<void> check_journal_ids(const Json& value) {
  if (!value.is_object()) return fail(FailureKind::invalid, "invalid type: expected a map of the batch's ids");
  for (const char* key : {"batch", "project", "experiment"}) {
    const auto it = value.find(key);
    if (it == value.end() || !it->is_string() || it->get_ref<const std::string&>().empty() ||
        it->get_ref<const std::string&>().size() > 256)
      return fail(FailureKind::invalid,
                  std::string("invalid batch ids: `") + key + "` must be a text of 1 to 256 bytes");
  }
  if (!is_batch_id(value.at("batch").get<std::string>()))
    return fail(FailureKind::invalid, "invalid batch ids: `batch` must be 1 to 64 letters, digits, '-' or '_'");
  return {};
}

Result<void> check_line_count(const Json& value) {
  if (value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0)) return {};
  return fail("invalid type: expected a count of lines");
}

// How many lines the page last heard the root's audit journal has.
ArgDecl audit_lines_arg() {
  return {.key = "auditLines", .type = ArgType::Custom, .check = check_line_count, .optional = true};
}

// The audit journal beside the record, read through once: its first broken
// link. One that cannot be read is named, and the files' report stands.
Result<Json> journal_report(const Json& args, const std::stop_token& stop) {
  const std::filesystem::path root = args.at("root").get<std::string>();
  if (!root.is_absolute()) return Json(nullptr);
  std::optional<std::uint64_t> expect;
  if (args.contains("auditLines")) expect = args.at("auditLines").get<std::uint64_t>();
  auto chain = verify_audit_chain(audit_journal_file(root), expect, stop);
  if (!chain && stop.stop_requested()) return std::unexpected(chain.error());
  return chain ? to_json(*chain) : Json{{"state", "unreadable"}, {"error", chain.error().text}};
}

Result<void> check_batch_id(const Json& value) {
  if (value.is_string() && is_batch_id(value.get<std::string>())) return {};
  return fail(FailureKind::invalid, "invalid type: expected a batch id of 1 to 64 letters, digits, '-' or '_'");
}

// The archive root's leftovers (the default root's for an empty text, none
// for a relative one) and the updater's.
std::vector<Leftover> program_leftovers(const std::string& root, Sweep sweep) {
  const auto chosen = archive_root_or_default(root);
  std::vector<Leftover> found = chosen ? sweep_archive_root(*chosen, sweep) : std::vector<Leftover>{};
  std::vector<Leftover> downloads = sweep_update_folder(update_download_dir(default_update_config()), sweep);
  found.insert(found.end(), std::make_move_iterator(downloads.begin()), std::make_move_iterator(downloads.end()));
  return found;
}

}  // namespace

void register_archive_commands(Dispatcher& dispatcher, CancelRegistry& copies, CancelRegistry& verifies,
                               ArchiveJournals& journals) {
  dispatcher.add({"default_root", {}, RunsOn::MainThread, [](const Json&, HostServices&) -> Result<Json> {
                    auto root = default_archive_root();
                    if (!root) return std::unexpected(root.error());
                    return Json(*root);
                  }});

  // Tasks, as every command that asks for a dialog: the main thread never waits for a person.
  dispatcher.add({"pick_folder", {}, RunsOn::Task, [](const Json&, HostServices& host) -> Result<Json> {
                    auto folder = host.pick_folder("选择Pellum Lab 数据目录");
                    return folder ? Json(*folder) : Json(nullptr);
                  }});

  dispatcher.add({"pick_files", {}, RunsOn::Task, [](const Json&, HostServices& host) -> Result<Json> {
                    return Json(host.pick_files("选择要归档的实验数据"));
                  }});

  // A task: the window stays responsive while a batch of any size is copied,
  // and while the folders among its paths are listed. The answer is
  // {"files": [records], "skipped": [{name, reason, detail}]}.
  // With "journal" (the page's ids for the batch) the batch keeps a journal in
  // the root until the page reports its records saved (archive_journal_done).
  dispatcher.add({"copy_into_archive",
                  {{"root"},
                   {"projectCode"},
                   {"tplCode"},
                   {"date"},
                   {"startSeq", ArgType::U32},
                   {"paths", ArgType::TextList},
                   {.key = "journal", .type = ArgType::Custom, .check = check_journal_ids, .optional = true}},
                  RunsOn::Task,
                  [&copies, &journals](const Json& args, HostServices& host) -> Result<Json> {
                    auto root = archive_root_or_default(args.at("root").get<std::string>());
                    if (!root) return fail("创建目录失败：", root.error());
                    ArchiveBatch batch{std::move(*root),
                                       args.at("projectCode").get<std::string>(),
                                       args.at("tplCode").get<std::string>(),
                                       args.at("date").get<std::string>(),
                                       args.at("startSeq").get<std::uint32_t>(),
                                       args.at("paths").get<std::vector<std::string>>()};
                    const auto ticket = copies.enter();
                    CopyOptions options;
                    options.stop = ticket.token();
                    options.progress = progress_to_page(host, "copy");
                    options.before_chunk = copy_budget(ticket.token(), options.progress);
                    std::optional<JournalWriter> journal;
                    if (args.contains("journal")) {
                      const Json& ids = args.at("journal");
                      journal.emplace(batch.root,
                                      BatchIds{ids.at("batch").get<std::string>(), ids.at("project").get<std::string>(),
                                               ids.at("experiment").get<std::string>()},
                                      batch.project_code, batch.tpl_code, batch.date);
                      options.journal = &*journal;
                    }
                    auto copied = copy_into_archive(batch, options);
                    if (!copied) return std::unexpected(copied.error());
                    // Every file is under its archive name and the page has no record of it yet.
                    hold_at("archive-named", ticket.token());
                    if (journal) journals.hold(*journal);
                    Json files = Json::array();
                    for (const auto& file : copied->files) files.push_back(to_json(file));
                    Json skipped = Json::array();
                    for (const auto& left : copied->skipped) skipped.push_back(to_json(left));
                    return Json{{"files", std::move(files)}, {"skipped", std::move(skipped)}};
                  }});

  // What batches whose program ended before their records were saved left in
  // the root (see ArchiveJournals::interrupted).
  dispatcher.add(
      {"archive_interrupted", {{"root"}}, RunsOn::Task, [&journals](const Json& args, HostServices&) -> Result<Json> {
         auto found = journals.interrupted(args.at("root").get<std::string>());
         if (!found) return std::unexpected(found.error());
         Json out = Json::array();
         for (const auto& batch : *found) out.push_back(to_json(batch));
         return out;
       }});

  // The batch's records are saved beside the data: its journal goes.
  dispatcher.add({"archive_journal_done",
                  {{"root"}, {.key = "batch", .type = ArgType::Custom, .check = check_batch_id}},
                  RunsOn::Task,
                  [&journals](const Json& args, HostServices&) -> Result<Json> {
                    auto done =
                        journals.finish(args.at("root").get<std::string>(), args.at("batch").get<std::string>());
                    if (!done) return std::unexpected(done.error());
                    return Json(nullptr);
                  }});

  // True when a batch was running and has been asked to stop; it then rolls
  // back and answers with the cancel text.
  dispatcher.add({"cancel_archive", {}, RunsOn::MainThread, [&copies](const Json&, HostServices&) -> Result<Json> {
                    return Json(copies.cancel_all() > 0);
                  }});

  // The leftovers are looked for under the whole root, whichever projects
  // are verified: they belong to no record.
  dispatcher.add({"verify_archive",
                  {{.key = "files", .type = ArgType::Custom, .check = check_recorded_files},
                   {"folders", ArgType::TextList},
                   {"root"},
                   audit_lines_arg()},
                  RunsOn::Task,
                  [&verifies](const Json& args, HostServices& host) -> Result<Json> {
                    const auto ticket = verifies.enter();
                    VerifyOptions options;
                    options.stop = ticket.token();
                    options.progress = progress_to_page(host, "verify");
                    auto report = verify_archive(recorded_files(args.at("files")),
                                                 args.at("folders").get<std::vector<std::string>>(), options);
                    if (!report) return std::unexpected(report.error());
                    Json out = to_json(*report);
                    out["leftovers"] = to_json(program_leftovers(args.at("root").get<std::string>(), Sweep::Report));
                    auto journal = journal_report(args, ticket.token());
                    if (!journal) return std::unexpected(journal.error());
                    if (!journal->is_null()) out["journal"] = std::move(*journal);
                    return out;
                  }});

  // What killed copies, imports and downloads left, removed where no live
  // process owns it; the page asks once the workspace is on screen, and from
  // the verification's result.
  dispatcher.add({"clear_leftovers", {{"root"}}, RunsOn::Task, [](const Json& args, HostServices&) -> Result<Json> {
                    return to_json(program_leftovers(args.at("root").get<std::string>(), Sweep::Remove));
                  }});

  dispatcher.add({"cancel_verify", {}, RunsOn::MainThread, [&verifies](const Json&, HostServices&) -> Result<Json> {
                    return Json(verifies.cancel_all() > 0);
                  }});
}

}  // namespace pellum
