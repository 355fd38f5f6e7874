// Leftovers of killed writers under an archive root: the staging folders of
// imports (root/.pellum-import-<n>/) and the temporary copies of batches
// (root/<project>/<template>/<date>/.pellum-part-*). A staging folder is its
// import's while the import holds its lock; a temporary copy is its batch's
// while the batch holds the lock of its archive folder (archive_copy.h).
// Nothing else under the root is looked at twice or touched.
#pragma once

#include <filesystem>
#include <vector>

#include "core/base/leftovers.h"

namespace pellum {

inline constexpr std::string_view kCopyLeftoverKind = "copy";
inline constexpr std::string_view kImportLeftoverKind = "import";

// Every leftover under `root`, removed first with Sweep::Remove when no live
// process owns it. A root that does not exist has none.
[[nodiscard]] std::vector<Leftover> sweep_archive_root(const std::filesystem::path& root, Sweep sweep);

}  // namespace pellum
