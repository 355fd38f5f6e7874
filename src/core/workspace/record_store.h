// The record beside the data kept in parts, so that a save writes what changed.
//
// .pellum-lab/parts/ holds one file per part of the document (a project's or a
// trash entry's shell, an experiment), named by a hash of its text: a part
// file never changes once written, and every generation that holds the same
// part names the same file. The record file (workspace.json, a generation in
// history/, a conflict file) is then a small manifest: the header, the index
// (the document with each project and trash entry standing as {"$part": key})
// and, under "pages", the files of kNamePages name pages: each key falls in
// one page (by a hash of the key), which says which file holds each of its
// keys. A save writes the parts that changed and the pages they fall in,
// flushes them, and only then replaces the manifest, so a crash leaves the
// old manifest, whose files are all still there, or the new one; one edit
// writes one part, one page of a 256th of the names and the manifest.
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
inline constexpr std::size_t kNamePages = 256;

// The name page a key falls in.
[[nodiscard]] std::size_t page_of(std::string_view key);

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

// A name page as a save stores it: on disk under `name` already, or to be
// written with every part that falls in it (in key order).
struct StoredPage {
  std::string name;
  bool on_disk = false;
  std::uint64_t version = 0;  // the holder's, to tell whether it changed since
  std::vector<StoredPart> parts;
};

// The document as a save stores it: the index and the pages of its parts
// (none for a document that is all index).
struct StoredDocument {
  Json index;
  std::vector<StoredPage> pages;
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

struct NamedPage {
  std::size_t page = 0;
  std::uint64_t version = 0;
  std::string name;
};

// What a save put on disk (or found there).
struct StoredNames {
  std::vector<NamedPart> parts;
  std::vector<NamedPage> pages;
};

// The parts folder beside a record file: the one of its record folder, for a
// generation in history/ too.
[[nodiscard]] std::filesystem::path parts_folder_of(const std::filesystem::path& record_file);

// The text a part file holds and the name of that file.
[[nodiscard]] std::string part_text(const Json& value);
[[nodiscard]] std::string part_file_name(std::string_view text);
[[nodiscard]] bool is_part_file_name(std::string_view name);
[[nodiscard]] std::string page_file_name(std::string_view text);
[[nodiscard]] bool is_page_file_name(std::string_view name);

// Puts every page that is not known to be on disk into `folder`, with the
// parts in it that are not (a file already there under its name is that
// file), and flushes them and the folder. Answers the names it worked out.
[[nodiscard]] Result<StoredNames> store_parts(const std::filesystem::path& folder, StoredDocument& document);

// Whether a page this save names without writing it is missing from `folder`
// (after another program's save). A page that is there has its parts there.
[[nodiscard]] bool pages_missing(const std::filesystem::path& folder, const StoredDocument& document);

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

// Removes part and page files older than an hour that none of `manifests`
// names, directly or through a page. A page that stays keeps its parts.
void sweep_parts(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& manifests,
                 std::int64_t now_ms);

}  // namespace pellum
