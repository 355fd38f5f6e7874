// The record generation this installation's document last matched in a root:
// the one its last written save got, or the one it last took from the root. The
// page decides from it whether the root's record is one it has (in step) or a
// newer one of another installation's (a question, or a conflict file). The
// page keeps it in its settings store too, but the web view writes that store
// lazily; after a crash it may hold an older counter than the record the page
// already holds in its own store, and the next start would then ask about a
// record it has. So the host keeps it in the program's per-user data folder,
// beside the writer id, written whole and flushed before a save is answered.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/base/result.h"

namespace pellum {

struct SeenGeneration {
  std::string writer;  // the installation it is for
  std::string root;
  std::uint64_t generation = 0;
  std::int64_t saved_at_ms = 0;  // when that generation was written
};

// <user data folder>/<app id>/record-seen.json, beside writer_id_file().
std::filesystem::path seen_generation_file();

// What `file` holds; none when there is no file or what is there is not one
// (cut short, damaged, a counter the page could not hold): the page's own
// counter serves then, as it did before the host kept one.
[[nodiscard]] std::optional<SeenGeneration> read_seen_generation(const std::filesystem::path& file);

enum class SeenKeep {
  Replace,  // the page took a generation from the root: whatever it is
  // A save was written: answers to two saves may come back in either order,
  // and the later generation of the same installation in the same root stays.
  Raise,
};

// Replaces what `file` holds, whole and flushed, creating its folder. Keeps
// from one process are taken one at a time.
[[nodiscard]] Result<void> keep_seen_generation(const std::filesystem::path& file, const SeenGeneration& seen,
                                                SeenKeep how = SeenKeep::Replace);

}  // namespace pellum
