/*
 * Writes records to an .eln file, opens such a file to answer with its metadata and file list, and
 * imports chosen experiments from it into the archive. Check functions are attached to the nested
 * arguments, because the run functions read keys with at() and get() and rely on the shapes.
 * Export hands write_eln a callback for the metadata, so that sizes and digests describe the bytes
 * written. Import opens the file anew, stages and verifies the files of all experiments, then
 * archives one experiment at a time. Export and import each start a job in the shared registry and
 * watch it for a cancel.
 */
#include "core/export/eln_commands.h"

#include <glib.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "core/archive/archive.h"
#include "core/archive/archive_copy.h"
#include "core/archive/copy_budget.h"
#include "core/archive/staging_folder.h"
#include "core/base/json_reading.h"
#include "core/base/os_error.h"
#include "core/base/sha256.h"
#include "core/desktop/app_identity.h"
#include "core/export/eln_zip.h"

namespace pellum {
namespace fs = std::filesystem;
namespace {

// ---- argument shapes ------------------------------------------------------------

Result<void> check_crate(const Json& value) {
  if (!value.is_object()) return fail(FailureKind::invalid, "expected an object");
  const auto graph = value.find("@graph");
  if (graph == value.end() || !graph->is_array())
    return fail(FailureKind::invalid, "expected an object with an @graph list");
  // The export later sets keys on these items, which works on objects only. An empty list passes.
  for (const auto& node : *graph)
    if (!node.is_object()) return fail(FailureKind::invalid, "every @graph item must be an object");
  return {};
}

bool is_text(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string();
}

Result<void> check_export_files(const Json& value) {
  if (!value.is_array()) return fail(FailureKind::invalid, "expected a list");
  for (const auto& item : value) {
    if (!item.is_object() || !is_text(item, "id") || !is_text(item, "entry"))
      return fail(FailureKind::invalid, "every file needs the texts id and entry");
    // Equal answers mean that both texts are there or neither is, so one comparison refuses both
    // cases.
    if (is_text(item, "path") == is_text(item, "data"))
      return fail(FailureKind::invalid, "every file needs exactly one of path and data");
  }
  return {};
}

// The JSON library keeps integers as signed or unsigned, so both forms are tested, and the sign is
// checked before the cast. A number written as 3.0 is a float and is refused.
bool is_count(const Json& value, std::uint64_t max = UINT64_MAX) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() <= max;
  return value.is_number_integer() && value.get<std::int64_t>() >= 0 &&
         static_cast<std::uint64_t>(value.get<std::int64_t>()) <= max;
}

Result<void> check_import_plan(const Json& value) {
  if (!value.is_array()) return fail(FailureKind::invalid, "expected a list");
  for (const auto& exp : value) {
    if (!exp.is_object()) return fail(FailureKind::invalid, "every experiment must be an object");
    for (const char* key : {"key", "projectCode", "tplCode", "date"})
      if (!is_text(exp, key)) return fail(FailureKind::invalid, std::string("every experiment needs the text ") + key);
    const auto seq = exp.find("startSeq");
    // The import reads this as a 32-bit number, and get() narrows without an error: 4294967296
    // would become 0.
    if (seq == exp.end() || !is_count(*seq, UINT32_MAX))
      return fail(FailureKind::invalid, "every experiment needs startSeq, an integer from 0 to 4294967295");
    const auto files = exp.find("files");
    if (files == exp.end() || !files->is_array())
      return fail(FailureKind::invalid, "every experiment needs a files list");
    for (const auto& file : *files) {
      if (!file.is_object() || !is_text(file, "entry") || !is_text(file, "name"))
        return fail(FailureKind::invalid, "every file needs the texts entry and name");
      // The digest and the size are optional, but once the key is there its value must have the
      // type that the import reads. A null is therefore refused, not taken as absent.
      if (file.contains("sha256") && !is_text(file, "sha256"))
        return fail(FailureKind::invalid, "sha256 must be a text");
      if (file.contains("size") && !is_count(file["size"]))
        return fail(FailureKind::invalid, "size must be an unsigned integer");
    }
  }
  return {};
}

// ---- export -------------------------------------------------------------------------

Result<std::string> decode_inline(const std::string& base64, const std::string& entry) {
  gsize length = 0;
  guchar* raw = g_base64_decode(base64.c_str(), &length);
  std::string bytes(reinterpret_cast<const char*>(raw), length);
  g_free(raw);
  // GLib's decoder reports no error, so a non-empty text that yields no bytes is taken as
  // undecodable. An empty text is a valid empty file.
  if (length == 0 && !base64.empty()) return fail("导出失败：" + fs_text(entry) + " 的内容无法解码");
  return bytes;
}

Result<Json> run_eln_export(JobRegistry& jobs, const Json& args, HostServices& host) {
  const auto chosen = host.save_file(SaveDialogRequest{
      .title = "导出 .eln",
      .default_name = args.at("defaultName").get<std::string>(),
      .filter_name = args.at("filterName").get<std::string>(),
      .extensions = {"eln"},
  });
  // No choice in the dialog answers null, before any job exists. A cancel during the writing
  // answers {"cancelled": true} instead, so the page can tell the two apart.
  if (!chosen) return Json(nullptr);

  const Json& wanted = args.at("files");
  // Keeps the order and length of `wanted`: the metadata callback finds a file's streamed record
  // by its position in that list.
  std::vector<ElnSourceFile> files;
  files.reserve(wanted.size());
  for (const auto& item : wanted) {
    ElnSourceFile file{item.at("entry").get<std::string>(), {}, {}};
    if (item.contains("path")) {
      file.source = item.at("path").get<std::string>();
    } else {
      auto bytes = decode_inline(item.at("data").get<std::string>(), file.entry);
      if (!bytes) return std::unexpected(bytes.error());
      file.bytes = std::move(*bytes);
    }
    files.push_back(std::move(file));
  }

  // Every File entity the page listed gets the size and digest of what was
  // actually written, whatever the document said before.
  auto metadata = [&](const std::vector<StreamedFile>& streamed) -> Result<std::string> {
    // The arguments are const, so the sizes and digests go into a copy of the crate.
    Json crate = args.at("crate");
    std::map<std::string, std::size_t, std::less<>> by_id;
    // When two files share an id, the later index replaces the earlier one, and the node gets the
    // size and digest of the last.
    for (std::size_t i = 0; i < wanted.size(); ++i) by_id[wanted[i].at("id").get<std::string>()] = i;
    for (auto& node : crate["@graph"]) {
      const auto id = node.find("@id");
      if (id == node.end() || !id->is_string()) continue;
      // The program that wrote the crate names itself.
      if (*id == "#software") {
        node["name"] = kProductName;
        node["version"] = kVersion;
        node["url"] = kDefaultProductSite;
        continue;
      }
      const auto hit = by_id.find(id->get<std::string>());
      if (hit == by_id.end()) continue;
      // The size is stored as a text, so 2048 bytes become "2048".
      node["contentSize"] = std::to_string(streamed[hit->second].size);
      node["sha256"] = streamed[hit->second].sha256;
    }
    try {
      // Strict handling makes dump throw on bytes that are not UTF-8. The catch turns this into an
      // ordinary failure, so no exception passes through write_eln.
      return crate.dump(1, '\t', false, Json::error_handler_t::strict);
    } catch (const Json::exception&) {
      return fail("导出失败：元数据不是有效的 UTF-8 文本");
    }
  };

  const std::string job_id = args.at("job").get<std::string>();
  auto job = jobs.start(job_id);
  JobProgress progress(host, job_id);
  // Lives outside the hook because the final report and the "bytes" field need it after write_eln
  // has returned. It holds the total last reported, or 0 when the hook never ran.
  std::uint64_t total = 0;
  const TransferHooks hooks{[&] { return job->cancelled(); },
                            [&](const TransferProgress& p) {
                              total = p.total;
                              progress.report(p.done, p.total);
                            }};
  auto written = write_eln(*chosen, args.at("top").get<std::string>(), files, metadata, hooks);
  if (!written) return std::unexpected(written.error());
  if (*written == ElnWriteOutcome::Cancelled) return Json{{"cancelled", true}};
  progress.report(total, total, true);
  return Json{{"path", fs_text(*chosen)}, {"files", files.size()}, {"bytes", total}};
}

// ---- open ---------------------------------------------------------------------------

}  // namespace

Result<Json> read_crate_metadata(std::string_view text) {
  constexpr std::string_view kRefusal = "无法导入：ro-crate-metadata.json 不是有效的 RO-Crate 元数据";
  auto metadata = read_json_document(text, kMaxCrateDepth);
  // The parser's reason is appended here, while a wrong shape gives the fixed sentence alone and
  // drops the text from check_crate.
  if (!metadata) return fail(std::string(kRefusal) + "：", metadata.error());
  if (!check_crate(*metadata)) return fail(std::string(kRefusal));
  return metadata;
}

namespace {

Result<Json> run_eln_open(const Json& args, HostServices& host) {
  const auto chosen = host.pick_file(SaveDialogRequest{
      .title = "导入 .eln",
      .default_name = {},
      .filter_name = args.at("filterName").get<std::string>(),
      .extensions = {"eln", "zip"},
  });
  if (!chosen) return Json(nullptr);
  auto archive = ElnArchive::open(*chosen);
  if (!archive) return std::unexpected(archive.error());
  auto metadata = read_crate_metadata(archive->metadata());
  if (!metadata) return std::unexpected(metadata.error());
  Json files = Json::array();
  for (const auto& entry : archive->files()) files.push_back({{"entry", entry.path}, {"size", entry.size}});
  return Json{{"path", fs_text(*chosen)},
              {"top", archive->top_folder()},
              {"metadata", std::move(*metadata)},
              {"files", std::move(files)}};
}

// ---- import -------------------------------------------------------------------------

// A file name from another program becomes a single harmless name.
std::string staged_name(const std::string& wanted, std::size_t index) {
  // The name "a/b.csv" at index 2 becomes "file-3". The length is counted in bytes, as is the
  // usual Linux limit of 255. Equal names need no care here, since the caller gives each file a
  // folder of its own.
  if (wanted.empty() || wanted == "." || wanted == ".." || wanted.find('/') != std::string::npos ||
      wanted.find('\0') != std::string::npos || wanted.size() > 255)
    return "file-" + std::to_string(index + 1);
  return wanted;
}

bool same_digest(std::string_view expected, std::string_view actual) {
  // Needs `actual` to be at least as long as `expected` and in lower case, because only `expected`
  // is lowered and its length alone bounds the loop. The caller tests `expected` with
  // is_sha256_hex first.
  for (std::size_t i = 0; i < expected.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(expected[i])) != actual[i]) return false;
  return true;
}

// An import takes every file out of the archive before anything is archived
// and then copies the files of each experiment into the archive, removing the
// staged ones after each: at its peak the disk of the root holds every file of
// the import and a second copy of those of its largest experiment. That much
// free space is asked for before anything is written (on the root, or on its
// nearest folder that exists), so that a large import is refused at once
// rather than when the disk is full.
Result<void> check_room_for_import(const fs::path& root, std::uint64_t total, std::uint64_t largest) {
  // statvfs needs a path that exists, and the root may still have to be created. With only "/data"
  // present, "/data/lab/new" is probed at "/data"; the climb ends at "/" at the latest.
  fs::path probe = root;
  std::error_code ec;
  while (!fs::exists(probe, ec) && probe.has_relative_path()) probe = probe.parent_path();
  struct statvfs info {};
  // When the free space cannot be read, the check passes rather than refuse an import that may
  // well fit.
  if (::statvfs(probe.c_str(), &info) != 0) return {};
  // f_bavail counts the blocks open to ordinary users, in units of f_frsize. Both are widened
  // before the product, so it is not computed in a narrower type.
  const auto free_bytes = static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
  // Experiments of 3 GB and 1 GB need 4 + 3 = 7 GB. The second term is capped at what is left
  // below UINT64_MAX, so the sum stops at the maximum instead of wrapping round to a small number
  // that would pass.
  const std::uint64_t needed = total + std::min(largest, UINT64_MAX - total);
  if (needed <= free_bytes) return {};
  return fail(FailureKind::no_space, "无法导入：导入需要 " + size_text(needed) + " 可用空间（文件共 " +
                                         size_text(total) + "，先解出校验再归档），数据目录所在的磁盘只有 " +
                                         size_text(free_bytes) + " 可用");
}

// What the first pass of an import leaves for the second. `plan` points into the command's
// arguments, which must outlive it. `paths` and `digests` grow together, so the same index means
// the same file in both.
struct StagedExperiment {
  const Json* plan = nullptr;
  std::vector<std::string> paths;
  std::vector<std::string> digests;
  std::string error;  // set when the experiment is not imported
};

Result<Json> run_eln_import(JobRegistry& jobs, const Json& args, HostServices& host) {
  // The file is checked again: it may have changed since it was opened.
  auto archive = ElnArchive::open(args.at("path").get<std::string>());
  if (!archive) return std::unexpected(archive.error());
  if (auto metadata = read_crate_metadata(archive->metadata()); !metadata) return std::unexpected(metadata.error());

  auto chosen_root = archive_root_or_default(args.at("root").get<std::string>());
  if (!chosen_root) return fail("无法导入：", chosen_root.error());
  const std::string root = std::move(*chosen_root);
  const Json& plan = args.at("experiments");

  // Sizes come from the archive's own entries, not from the plan. An entry that is not found adds
  // nothing here and becomes an error of its experiment later; one that is listed twice counts
  // twice, as it is extracted twice.
  std::uint64_t total = 0;
  std::uint64_t largest = 0;  // the files of the largest experiment
  for (const auto& exp : plan) {
    std::uint64_t bytes = 0;
    for (const auto& file : exp.at("files"))
      if (const ElnEntry* entry = archive->find(file.at("entry").get<std::string>())) bytes += entry->size;
    total += bytes;
    largest = std::max(largest, bytes);
  }
  if (auto room = check_room_for_import(root, total, largest); !room) return std::unexpected(room.error());

  const std::string job_id = args.at("job").get<std::string>();
  auto job = jobs.start(job_id);
  JobProgress progress(host, job_id);
  TransferHooks hooks{[&] { return job->cancelled(); },
                      [&](const TransferProgress& p) { progress.report(p.done, p.total); }};
  // One count for the whole import: it starts at 0 of `total`, and the same object goes to each
  // extract call.
  TransferProgress moved{0, total};

  // Must stay alive until the copying below is done, since the staged paths lie inside this
  // folder.
  auto staging = StagingFolder::create(root);
  if (!staging) return std::unexpected(staging.error());

  // First every file is taken out and checked; only then is anything archived,
  // so a cancel or a refused entry leaves the archive as it was.
  std::vector<StagedExperiment> staged;
  for (std::size_t e = 0; e < plan.size(); ++e) {
    // Failures have two levels. A missing entry, a different size or a wrong digest sets `error`,
    // which drops this experiment while the others go on. A folder that cannot be made or a failed
    // extraction returns at once and ends the import before anything is archived.
    StagedExperiment out{&plan[e], {}, {}, {}};
    const Json& files = plan[e].at("files");
    for (std::size_t f = 0; f < files.size() && out.error.empty(); ++f) {
      const Json& want = files[f];
      const std::string entry_path = want.at("entry").get<std::string>();
      const std::string name = staged_name(want.at("name").get<std::string>(), f);
      const ElnEntry* entry = archive->find(entry_path);
      if (entry == nullptr) {
        out.error = "文件缺失：" + fs_text(entry_path);
        break;
      }
      if (want.contains("size") && want.at("size").get<std::uint64_t>() != entry->size) {
        out.error = "文件大小与元数据不符：" + fs_text(name);
        break;
      }
      // The first file of the second experiment goes to "1/0/" under the staging folder, so files
      // with equal names cannot overwrite each other.
      const fs::path dir = staging->path() / std::to_string(e) / std::to_string(f);
      std::error_code ec;
      fs::create_directories(dir, ec);
      if (ec) return fail(os_failure(ec, "创建目录失败："));
      auto streamed = archive->extract(*entry, dir / name, hooks, moved);
      if (!streamed) {
        // A cancel also surfaces as a failed extract, so the job is asked first; otherwise the
        // page would be shown an error for its own cancel.
        if (job->cancelled()) return Json{{"cancelled", true}};
        // An entry that is not what the ZIP declares refuses the whole import.
        return std::unexpected(streamed.error());
      }
      if (want.contains("sha256")) {
        const std::string expected = want.at("sha256").get<std::string>();
        // The form is tested first because same_digest trusts the length of `expected`. A
        // malformed digest counts as a mismatch.
        if (!is_sha256_hex(expected) || !same_digest(expected, streamed->sha256)) {
          out.error = "SHA-256 校验失败：" + fs_text(name);
          break;
        }
      }
      out.paths.push_back((dir / name).string());
      out.digests.push_back(streamed->sha256);
    }
    staged.push_back(std::move(out));
  }
  // The last look at the cancel flag, which also catches a cancel that came after the final
  // extraction. The loop below does not ask again, so archiving runs through once it has begun.
  if (job->cancelled()) return Json{{"cancelled", true}};

  Json results = Json::array();
  for (const auto& exp : staged) {
    const Json& want = *exp.plan;
    // Each experiment gets one result, in the order of the plan and marked with its key, whether
    // it was imported or not.
    Json result = {{"key", want.at("key")}};
    if (!exp.error.empty()) {
      result["ok"] = false;
      result["error"] = exp.error;
      results.push_back(std::move(result));
      continue;
    }
    ArchiveBatch batch{root,
                       want.at("projectCode").get<std::string>(),
                       want.at("tplCode").get<std::string>(),
                       want.at("date").get<std::string>(),
                       want.at("startSeq").get<std::uint32_t>(),
                       exp.paths};
    Json files = Json::array();
    // An experiment without files skips the copy and still succeeds, with an empty list.
    if (!exp.paths.empty()) {
      CopyOptions options;
      options.before_chunk = copy_budget({});
      auto copied = copy_into_archive(batch, options);
      // The staged files have served: the disk holds each file twice only
      // for the experiment being archived.
      for (const auto& path : exp.paths) ::unlink(path.c_str());
      // The staged files are this program's own: one left out is a failure.
      if (copied && !copied->skipped.empty())
        copied = fail("复制 " + copied->skipped.front().name + " 失败：" + copied->skipped.front().detail);
      // A failed copy is recorded for this experiment only. Those archived before it stay, and the
      // loop goes on to the next.
      if (!copied) {
        result["ok"] = false;
        result["error"] = copied.error().text;
        results.push_back(std::move(result));
        continue;
      }
      for (std::size_t i = 0; i < copied->files.size(); ++i) {
        Json record = to_json(copied->files[i]);
        // Digests are matched by position, which relies on the copied files coming back in the
        // order of the batch's paths; a skipped file, which would shift them, has already been
        // turned into a failure above. The digest from the extraction is reused, so the file need
        // not be read again.
        record["sha256"] = i < exp.digests.size() ? exp.digests[i] : "";
        files.push_back(std::move(record));
      }
    }
    result["ok"] = true;
    result["files"] = std::move(files);
    results.push_back(std::move(result));
  }
  // Experiments dropped in the first pass may never have moved all their bytes, so the count is
  // brought to the full total here.
  progress.report(total, total, true);
  // The command itself succeeds even when experiments failed; the page has to look at each "ok".
  return Json{{"experiments", std::move(results)}};
}

}  // namespace

// The stored function captures `jobs` by reference, so the registry must outlive the command. The
// same holds for the import command.
Command eln_export_command(JobRegistry& jobs) {
  return Command{
      .name = "eln_export",
      .args = {{"defaultName"},
               {"filterName"},
               {"top"},
               {.key = "crate", .type = ArgType::Custom, .check = check_crate},
               {.key = "files", .type = ArgType::Custom, .check = check_export_files},
               {"job"}},
      .runs_on = RunsOn::Task,
      .run = [&jobs](const Json& args, HostServices& host) { return run_eln_export(jobs, args, host); },
  };
}

// Takes no registry: opening starts no job, so it reports no progress and has no cancel.
Command eln_open_command() {
  return Command{.name = "eln_open", .args = {{"filterName"}}, .runs_on = RunsOn::Task, .run = run_eln_open};
}

Command eln_import_command(JobRegistry& jobs) {
  return Command{
      .name = "eln_import",
      .args = {{"path"},
               {"root"},
               {.key = "experiments", .type = ArgType::Custom, .check = check_import_plan},
               {"job"}},
      .runs_on = RunsOn::Task,
      .run = [&jobs](const Json& args, HostServices& host) { return run_eln_import(jobs, args, host); },
  };
}

// The job commands get the same registry as export and import, since a job started in one registry
// is unknown to another.
void register_eln_commands(Dispatcher& dispatcher, JobRegistry& jobs) {
  dispatcher.add(eln_export_command(jobs));
  dispatcher.add(eln_open_command());
  dispatcher.add(eln_import_command(jobs));
  register_job_commands(dispatcher, jobs);
}

}  // namespace pellum
