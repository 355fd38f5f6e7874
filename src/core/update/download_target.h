// Where a download from the page ends up. The web view writes into a
// temporary file beside the chosen name; only a complete download is renamed
// onto that name, so a failed or cancelled one never leaves a partial file
// under it or spoils a file it was meant to replace.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/base/replacement_file.h"
#include "core/base/result.h"

namespace pellum {

// Reserves a fresh, empty temporary file in the folder of `target`, named
// after it (".<name>.<random>.part"). The caller lets the download write there.
[[nodiscard]] Result<std::filesystem::path> reserve_download_file(const std::filesystem::path& target);

// Puts the finished temporary file in place of `target` (commit_written_file:
// flushed, renamed, the folder flushed). On failure before the rename the
// temporary file is removed and the target keeps its old content. `fault`
// lets tests make one step fail.
[[nodiscard]] Result<void> complete_download(const std::filesystem::path& temporary,
                                             const std::filesystem::path& target, const ReplaceFault& fault = {});

// Removes a temporary file that will not be completed; a missing one is fine.
void discard_download(const std::filesystem::path& temporary) noexcept;

// The folder chosen for the last download, kept in `memory_file`; nothing when
// none was stored or the folder no longer exists.
std::optional<std::filesystem::path> remembered_download_folder(const std::filesystem::path& memory_file);
// Stores `folder` for the next download. Failing to store it is not an error
// anyone needs to see: the next dialog simply starts in its default folder.
void remember_download_folder(const std::filesystem::path& memory_file, const std::filesystem::path& folder) noexcept;

// The event the page receives when a download ends: {ok:true, path} or
// {ok:false, error}. A cancelled download sends nothing.
Json download_outcome(const Result<std::filesystem::path>& outcome);

}  // namespace pellum
