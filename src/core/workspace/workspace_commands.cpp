#include "core/workspace/workspace_commands.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <limits>
#include <memory>

#include "core/base/automation_hold.h"
#include "core/workspace/staged_text.h"
#include "core/workspace/workspace_file.h"
#include "core/workspace/workspace_parts.h"
#include "core/workspace/workspace_writer.h"
#include "core/workspace/writer_id.h"

namespace pellum {
namespace {

Result<void> check_count(const Json& value) {
  if (value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0)) return {};
  return fail(FailureKind::invalid, "invalid type: expected a non-negative integer");
}

Result<void> check_flag(const Json& value) {
  if (value.is_boolean()) return {};
  return fail(FailureKind::invalid, "invalid type: expected a boolean");
}

ArgDecl count_arg(const char* key) { return {.key = key, .type = ArgType::Custom, .check = check_count}; }

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The offset depends on the moment asked about, since daylight saving time can change it. One hour
// east of UTC gives 3600 seconds, returned as 3600000.
std::int64_t utc_offset_ms(std::int64_t at_ms) {
  const std::time_t seconds = static_cast<std::time_t>(at_ms / 1000);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  return static_cast<std::int64_t>(local.tm_gmtoff) * 1000;
}

std::string host_name() {
  // The zero fill and the size one short of the array leave a final NUL in place even when a long
  // name is cut off.
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

// Fills the fields that saving and keeping have in common; the callers add the rest. The clock is
// read once, so the time and its UTC offset describe the same moment.
SaveRequest request_from(const Json& args) {
  SaveRequest request;
  request.root = args.at("root").get<std::string>();
  // A save made of parts has no "doc" argument, and at() would throw for it.
  if (args.contains("doc")) request.document = args.at("doc").get<std::string>();
  request.writer = args.at("writer").get<std::string>();
  request.host = host_name();
  request.now_ms = now_ms();
  request.utc_offset_ms = utc_offset_ms(request.now_ms);
  return request;
}

std::vector<ArgDecl> write_args(const char* document) {
  return {{"root"},          {document},       {"writer"},
          count_arg("base"), count_arg("seq"), {.key = "keepPrevious", .type = ArgType::Custom, .check = check_flag},
          {"conflictFile"}};
}

Result<Json> submit_save(WorkspaceWriters& writers, const std::filesystem::path& seen_file, SaveRequest request,
                         const Json& args, std::optional<PartsUpdate> parts) {
  request.known_generation = args.at("base").get<std::uint64_t>();
  request.keep_previous = args.at("keepPrevious").get<bool>();
  request.conflict_file = args.at("conflictFile").get<std::string>();
  SeenGeneration seen{request.writer, request.root};
  // The page has stored this save in its profile; the root does not have it yet.
  hold_at("workspace-write");
  auto queued = writers.submit(std::move(request), args.at("seq").get<std::uint64_t>(), std::move(parts));
  if (!queued) return std::unexpected(queued.error());
  if (queued->state == SaveState::Written && !queued->outcome.root_missing) {
    seen.generation = queued->outcome.generation;
    seen.saved_at_ms = queued->outcome.saved_at_ms;
    // The record is written: a counter that could not be kept leaves the page's
    // own, which follows this answer, and at worst a question at the next start.
    (void)keep_seen_generation(seen_file, seen, SeenKeep::Raise);
    // The record's file is in place and on disk; its generation is kept beside
    // the writer id; the page has not heard of it yet.
    hold_at("workspace-answer");
  }
  Json out = Json::object();
  switch (queued->state) {
    case SaveState::Superseded: out["state"] = "superseded"; return out;
    case SaveState::Incomplete: out["state"] = "incomplete"; return out;
    case SaveState::Written: out["state"] = queued->outcome.root_missing ? "rootMissing" : "written"; break;
    case SaveState::Conflict: out["state"] = "conflict"; break;
  }
  out["generation"] = queued->outcome.generation;
  out["savedAt"] = queued->outcome.saved_at_ms;
  out["conflictFile"] = queued->outcome.conflict_file;
  out["busy"] = queued->outcome.busy;
  out["disk"] = queued->outcome.disk ? to_json(*queued->outcome.disk) : Json(nullptr);
  if (const auto& replaced = queued->outcome.replaced) {
    out["replaced"] = {{"reason", replaced->reason}, {"kept", replaced->kept}};
  } else {
    out["replaced"] = nullptr;
  }
  return out;
}

// The caller must have returned on an error already, because the outer result is dereferenced
// untested. An empty inner optional means there was nothing to read and becomes null.
Json whole_or_null(const Result<std::optional<Json>>& read) { return *read ? **read : Json(nullptr); }

}  // namespace

void register_workspace_commands(Dispatcher& dispatcher, WorkspaceWriters& writers,
                                 const std::filesystem::path& seen_file) {
  // The page proposes the id it used so far; the kept id wins once there is one.
  dispatcher.add(
      {"workspace_writer_id", {{"proposed"}}, RunsOn::Task, [](const Json& args, HostServices&) -> Result<Json> {
         auto id = installation_writer_id(writer_id_file(), args.at("proposed").get<std::string>());
         if (!id) return std::unexpected(id.error());
         return Json(*id);
       }});

  // The generation this installation last matched in the root, as the host
  // kept it: {generation, savedAt}, or null when it kept none for this root.
  dispatcher.add({"workspace_seen",
                  {{"root"}, {"writer"}},
                  RunsOn::Task,
                  [seen_file](const Json& args, HostServices&) -> Result<Json> {
                    const auto seen = read_seen_generation(seen_file);
                    if (!seen || seen->root != args.at("root").get<std::string>() ||
                        seen->writer != args.at("writer").get<std::string>())
                      return Json(nullptr);
                    return Json{{"generation", seen->generation}, {"savedAt", seen->saved_at_ms}};
                  }});

  // The page took the root's record as its document (and has stored it): its
  // generation is the one this installation has seen.
  dispatcher.add({"workspace_note_seen",
                  {{"root"}, {"writer"}, count_arg("generation"), count_arg("savedAt")},
                  RunsOn::Task,
                  [seen_file](const Json& args, HostServices&) -> Result<Json> {
                    const SeenGeneration seen{
                        args.at("writer").get<std::string>(), args.at("root").get<std::string>(),
                        args.at("generation").get<std::uint64_t>(),
                        static_cast<std::int64_t>(std::min<std::uint64_t>(args.at("savedAt").get<std::uint64_t>(),
                                                                          std::numeric_limits<std::int64_t>::max()))};
                    if (seen.root.empty()) return fail("记录计数未能保存：没有数据目录");
                    if (auto kept = keep_seen_generation(seen_file, seen); !kept)
                      return fail("记录计数未能保存：", kept.error());
                    return Json(nullptr);
                  }});

  dispatcher.add({"workspace_info", {{"root"}}, RunsOn::Task, [](const Json& args, HostServices&) -> Result<Json> {
                    auto head = read_workspace_head(workspace_file(args.at("root").get<std::string>()));
                    if (!head) return std::unexpected(head.error());
                    return *head ? to_json(**head) : Json(nullptr);
                  }});

  dispatcher.add({"workspace_read", {{"root"}}, RunsOn::Task, [](const Json& args, HostServices&) -> Result<Json> {
                    auto whole = read_workspace_whole(workspace_file(args.at("root").get<std::string>()));
                    if (!whole) return std::unexpected(whole.error());
                    return whole_or_null(whole);
                  }});

  dispatcher.add({"workspace_write", write_args("doc"), RunsOn::Task,
                  [&writers, seen_file](const Json& args, HostServices&) -> Result<Json> {
                    SaveRequest request = request_from(args);
                    request.document = args.at("doc").get<std::string>();
                    return submit_save(writers, seen_file, std::move(request), args, std::nullopt);
                  }});

  // A piece of a large text a later command names by `id` (see StagedTexts). It
  // only keeps the piece, on the main thread, so the pieces stay in the order
  // they were posted.
  auto staged = std::make_shared<StagedTexts>();
  dispatcher.add({"workspace_stage_text",
                  {{"id"}, {"text"}},
                  RunsOn::MainThread,
                  [staged](const Json& args, HostServices&) -> Result<Json> {
                    staged->add(args.at("id").get<std::string>(), args.at("text").get<std::string>());
                    return Json(nullptr);
                  }});

  // The same save carrying only the document's changed parts; "after" is the
  // sequence number of the save they build on, 0 for the whole document. A
  // large text comes in pieces: "staged" names the `pieces` pieces sent before
  // it by workspace_stage_text ("" and 0 for none), and "parts" is its end.
  dispatcher.add({"workspace_write_parts",
                  [] {
                    auto decl = write_args("parts");
                    decl.push_back(count_arg("after"));
                    decl.push_back({"staged"});
                    decl.push_back(count_arg("pieces"));
                    return decl;
                  }(),
                  RunsOn::Task,
                  [&writers, staged, seen_file](const Json& args, HostServices&) -> Result<Json> {
                    const auto& id = args.at("staged").get_ref<const std::string&>();
                    const auto& last = args.at("parts").get_ref<const std::string&>();
                    const auto pieces = args.at("pieces").get<std::uint64_t>();
                    std::string joined;
                    if (!id.empty() || pieces != 0) {
                      auto text = staged->take(id, pieces, last);
                      if (!text) return fail("写入记录失败：", text.error());
                      joined = std::move(*text);
                    }
                    auto parts = parse_parts_update(id.empty() && pieces == 0 ? std::string_view(last) : joined,
                                                    args.at("after").get<std::uint64_t>());
                    if (!parts) return fail("写入记录失败：", parts.error());
                    return submit_save(writers, seen_file, request_from(args), args, std::move(*parts));
                  }});

  // The page's document kept as a pinned generation. Like a save's parts, a
  // large text comes in pieces: "staged" names the `pieces` pieces sent before
  // it ("" and 0 for none), and "doc" is its end.
  dispatcher.add({"workspace_keep",
                  {{"root"}, {"doc"}, {"writer"}, count_arg("base"), {"staged"}, count_arg("pieces")},
                  RunsOn::Task,
                  [staged](const Json& args, HostServices&) -> Result<Json> {
                    SaveRequest request = request_from(args);
                    request.known_generation = args.at("base").get<std::uint64_t>();
                    const auto& id = args.at("staged").get_ref<const std::string&>();
                    const auto pieces = args.at("pieces").get<std::uint64_t>();
                    if (!id.empty() || pieces != 0) {
                      auto text = staged->take(id, pieces, request.document);
                      if (!text) return fail("保存历史版本失败：", text.error());
                      request.document = std::move(*text);
                    }
                    auto name = keep_as_generation(request);
                    if (!name) return std::unexpected(name.error());
                    return Json(*name);
                  }});

  dispatcher.add({"workspace_history", {{"root"}}, RunsOn::Task, [](const Json& args, HostServices&) -> Result<Json> {
                    auto entries = list_history(args.at("root").get<std::string>());
                    if (!entries) return std::unexpected(entries.error());
                    Json out = Json::array();
                    for (const auto& entry : *entries) {
                      Json item = entry.head ? to_json(*entry.head) : Json::object();
                      item["name"] = entry.name;
                      item["kept"] = entry.pinned;
                      item["conflict"] = entry.conflict;
                      item["readable"] = entry.head.has_value();
                      if (!entry.head) item["savedAt"] = entry.saved_at_ms;
                      out.push_back(std::move(item));
                    }
                    return out;
                  }});

  dispatcher.add(
      {"workspace_generation", {{"root"}, {"name"}}, RunsOn::Task, [](const Json& args, HostServices&) -> Result<Json> {
         auto whole = read_generation(args.at("root").get<std::string>(), args.at("name").get<std::string>());
         if (!whole) return std::unexpected(whole.error());
         if (!*whole) return fail(FailureKind::not_found, "读取历史版本失败：文件不存在");
         return **whole;
       }});
}

}  // namespace pellum
