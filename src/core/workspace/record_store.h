// The record beside the data kept in parts, so that a save writes what changed.
//
// .pellum-lab/parts/ holds one file per part of the document (a project's or a
// trash entry's shell, an experiment), named by a hash of its text: a part
// file never changes once written, and every generation that holds the same
// part names the same file. The record file (workspace.json, a generation in
// history/, a conflict file) is then a small manifest: the header, the index
// (the document with each project and trash entry standing as {"$part": key})
// and which file holds each key. A save writes the parts that changed, flushes
// them, and only then replaces the manifest, so a crash leaves the old
// manifest, whose files are all still there, or the new one.
//
// A manifest carries "format": 2 and its document under "index"; a record of
// format 1 (earlier releases) holds the whole document under "workspace" and
// reads as before. Part files no manifest names are removed after an hour.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace pellum {

inline constexpr std::string_view kPartsFolder = "parts";
inline constexpr int kPartsFormat = 2;

struct WorkspaceCounts {
  std::int64_t projects = 0;
  std::int64_t experiments = 0;
  std::int64_t files = 0;
};

// One part of a stored document. `name` is the file holding exactly `value`
// when known ("" until the save works it out); `on_disk` says that a save
// already put that file in place.
struct StoredPart {
  std::string key;
  std::shared_ptr<const Json> value;
  std::string name;
  bool on_disk = false;
};

// The document as a save stores it: the index and every part it names.
struct StoredDocument {
  Json index;
  std::vector<StoredPart> parts;
  WorkspaceCounts counts;
  // Levels of the whole document the parts add up to.
  std::size_t depth = 0;
};

// A part's name as a save worked it out, to be kept by its holder.
struct NamedPart {
  std::string key;
  std::shared_ptr<const Json> value;
  std::string name;
};

// The parts folder beside a record file: the one of its record folder, for a
// generation in history/ too.
[[nodiscard]] std::filesystem::path parts_folder_of(const std::filesystem::path& record_file);

// The text a part file holds and the name of that file.
[[nodiscard]] std::string part_text(const Json& value);
[[nodiscard]] std::string part_file_name(std::string_view text);
[[nodiscard]] bool is_part_file_name(std::string_view name);

// Puts every part that is not known to be on disk into `folder` (a file
// already there under its name is that part) and flushes them and the folder.
// Answers the names it worked out. `fault`, for tests, fails the step it names.
[[nodiscard]] Result<std::vector<NamedPart>> store_parts(const std::filesystem::path& folder,
                                                          StoredDocument& document);

// Keys whose files are missing from `folder` (after another program's save).
[[nodiscard]] std::vector<std::string> missing_parts(const std::filesystem::path& folder,
                                                     const StoredDocument& document);

// The manifest's text: `header` (format, writer, host, generation, savedAt,
// counts, in that order) then the index and the files.
[[nodiscard]] std::string manifest_text(const Json& header, const StoredDocument& document);

// A manifest read whole, turned into the record as a document: its header
// and "workspace", the document put together from the files. Fails when a
// file is missing or unreadable, or when the whole nests deeper than
// `max_depth`.
[[nodiscard]] Result<Json> document_of_manifest(Json manifest, const std::filesystem::path& folder,
                                                std::size_t max_depth);

// The document a StoredDocument stands for, put together in memory.
[[nodiscard]] Result<Json> assemble_stored(const StoredDocument& document);

// Removes part files older than an hour that none of `manifests` names.
// Each manifest is read only for its file names.
void sweep_parts(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& manifests,
                 std::int64_t now_ms);

}  // namespace pellum
