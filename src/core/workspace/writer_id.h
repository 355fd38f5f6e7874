// The id this installation writes into every record file it puts in an archive
// root, so that a shared folder can tell its writers apart. It is kept by the
// host in the program's per-user data folder and is on disk before it is first
// used: an installation that forgot its id after a crash would take its own
// saves in a root for another installation's.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace pellum {

// Where the id is kept: <user data folder>/<app id>/writer-id.
std::filesystem::path writer_id_file();

// The id kept in `file`. When there is none (or what is there is not an id),
// `proposed` becomes the id if it is one (the page's id from before the host
// kept it), otherwise a new random one; it is written whole and flushed before
// it is returned.
[[nodiscard]] Result<std::string> installation_writer_id(const std::filesystem::path& file, std::string_view proposed);

}  // namespace pellum
