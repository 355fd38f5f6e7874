#include "core/archive/archive_commands.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

#include "core/archive/archive_copy.h"
#include "core/archive/archive_verify.h"
#include "core/base/sha256.h"
#include "core/bridge/page_scripts.h"
#include "core/bridge/task_control.h"

namespace pellum {
namespace {

constexpr auto kProgressInterval = std::chrono::milliseconds(150);

// Passes progress to the page entry's `archive` at most every 150 ms.
std::function<void(const ArchiveProgress&)> progress_to_page(HostServices& host, std::string task) {
  auto gate = std::make_shared<ProgressGate>(kProgressInterval);
  return [&host, task = std::move(task), gate](const ArchiveProgress& p) {
    if (!gate->due(ProgressGate::Clock::now())) return;
    Json event = Json::object();
    event["task"] = task;
    event["bytes_done"] = p.bytes_done;
    event["bytes_total"] = p.bytes_total;
    event["files_done"] = p.files_done;
    event["file_count"] = p.file_count;
    event["current"] = p.current;
    if (auto script = page_call(PageMethod::Archive, event)) host.eval_in_page(std::move(*script));
  };
}

Result<void> check_recorded_files(const Json& value) {
  if (!value.is_array()) return fail("invalid type: expected a sequence of file records");
  for (const auto& item : value) {
    if (!item.is_object() || !item.contains("path") || !item["path"].is_string())
      return fail("invalid file record: expected an object with a `path` text");
    if (item.contains("sha256") && !item["sha256"].is_null() &&
        !(item["sha256"].is_string() && (item["sha256"].get<std::string>().empty() ||
                                         is_sha256_hex(item["sha256"].get<std::string>(), true))))
      return fail("invalid file record: `sha256` must be 64 lower-case hex digits");
    if (item.contains("size") && !item["size"].is_null() && !item["size"].is_number_unsigned() &&
        !(item["size"].is_number_integer() && item["size"].get<std::int64_t>() >= 0))
      return fail("invalid file record: `size` must be a whole number of bytes");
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

#ifdef PELLUM_AUTOMATION
// Test seam: PELLUM_COPY_BUDGET names a file that holds how many bytes a batch
// may have copied so far. The copy waits at that point until the file allows
// more or is removed, or the batch is cancelled, so that end-to-end tests act
// while a copy is known to be running. A file being rewritten reads as 0.
std::function<void(const ArchiveProgress&)> copy_budget(std::stop_token stop,
                                                        std::function<void(const ArchiveProgress&)> report) {
  const char* file = std::getenv("PELLUM_COPY_BUDGET");
  if (file == nullptr || *file == '\0') return {};
  return [path = std::string(file), stop = std::move(stop), report = std::move(report)](const ArchiveProgress& p) {
    for (;;) {
      std::ifstream in(path);
      if (!in) return;
      std::uint64_t budget = 0;
      in >> budget;
      if (p.bytes_done < budget || stop.stop_requested()) return;
      report(p);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
}
#endif

}  // namespace

void register_archive_commands(Dispatcher& dispatcher, CancelRegistry& copies, CancelRegistry& verifies) {
  dispatcher.add({"default_root", {}, RunsOn::MainThread,
                  [](const Json&, HostServices&) -> Result<Json> { return Json(default_archive_root()); }});

  // Tasks, as every command that asks for a dialog: the main thread never waits for a person.
  dispatcher.add({"pick_folder", {}, RunsOn::Task, [](const Json&, HostServices& host) -> Result<Json> {
                    auto folder = host.pick_folder("选择Pellum Lab 数据目录");
                    return folder ? Json(*folder) : Json(nullptr);
                  }});

  dispatcher.add({"pick_files", {}, RunsOn::Task, [](const Json&, HostServices& host) -> Result<Json> {
                    return Json(host.pick_files("选择要归档的实验数据"));
                  }});

  // A task: the window stays responsive while a batch of any size is copied.
  dispatcher.add({"copy_into_archive",
                  {{"root"}, {"projectCode"}, {"tplCode"}, {"date"}, {"startSeq", ArgType::U32}, {"paths", ArgType::TextList}},
                  RunsOn::Task,
                  [&copies](const Json& args, HostServices& host) -> Result<Json> {
                    ArchiveBatch batch{args.at("root").get<std::string>(),
                                       args.at("projectCode").get<std::string>(),
                                       args.at("tplCode").get<std::string>(),
                                       args.at("date").get<std::string>(),
                                       args.at("startSeq").get<std::uint32_t>(),
                                       args.at("paths").get<std::vector<std::string>>()};
                    const auto ticket = copies.enter();
                    CopyOptions options;
                    options.stop = ticket.token();
                    options.progress = progress_to_page(host, "copy");
#ifdef PELLUM_AUTOMATION
                    options.before_chunk = copy_budget(ticket.token(), options.progress);
#endif
                    auto copied = copy_into_archive(batch, options);
                    if (!copied) return std::unexpected(copied.error());
                    Json out = Json::array();
                    for (const auto& file : *copied) out.push_back(to_json(file));
                    return out;
                  }});

  // True when a batch was running and has been asked to stop; it then rolls
  // back and answers with the cancel text.
  dispatcher.add({"cancel_archive", {}, RunsOn::MainThread, [&copies](const Json&, HostServices&) -> Result<Json> {
                    return Json(copies.cancel_all() > 0);
                  }});

  dispatcher.add({"verify_archive",
                  {{.key = "files", .type = ArgType::Custom, .check = check_recorded_files},
                   {"folders", ArgType::TextList}},
                  RunsOn::Task,
                  [&verifies](const Json& args, HostServices& host) -> Result<Json> {
                    const auto ticket = verifies.enter();
                    VerifyOptions options;
                    options.stop = ticket.token();
                    options.progress = progress_to_page(host, "verify");
                    auto report = verify_archive(recorded_files(args.at("files")),
                                                 args.at("folders").get<std::vector<std::string>>(), options);
                    if (!report) return std::unexpected(report.error());
                    return to_json(*report);
                  }});

  dispatcher.add({"cancel_verify", {}, RunsOn::MainThread, [&verifies](const Json&, HostServices&) -> Result<Json> {
                    return Json(verifies.cancel_all() > 0);
                  }});
}

}  // namespace pellum
