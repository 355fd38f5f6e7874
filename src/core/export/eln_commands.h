// Exchange with other lab notebooks through .eln files (RO-Crate in a ZIP).
//
// The page builds the crate's metadata and decides what becomes a project or
// an experiment; the host moves the bytes: it streams files into the ZIP and
// fills in each File entity's size and SHA-256 (`eln_export`), checks an
// archive and hands its metadata to the page (`eln_open`), and copies the
// files of the experiments the page chose into the archive after checking
// their digests (`eln_import`). All three are task commands.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/bridge/dispatcher.h"
#include "core/bridge/job_control.h"

namespace pellum {

// Levels of arrays and objects ro-crate-metadata.json may hold, itself
// included (a crate's own shape needs about five); a deeper one is refused as
// it is read, before anything that deep is built.
inline constexpr std::size_t kMaxCrateDepth = 64;

// An archive's metadata text as the page gets it: an object whose @graph is a
// list of objects, or a failure that says why it is not.
[[nodiscard]] Result<Json> read_crate_metadata(std::string_view text);

[[nodiscard]] Command eln_export_command(JobRegistry& jobs);
[[nodiscard]] Command eln_open_command();
[[nodiscard]] Command eln_import_command(JobRegistry& jobs);

void register_eln_commands(Dispatcher& dispatcher, JobRegistry& jobs);

}  // namespace pellum
