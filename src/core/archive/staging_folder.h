// A private folder under the archive root where an import puts the files it
// takes out of an archive while they are checked, before any of them is
// archived. Its writer holds its lock (owner_lock.h) from its creation to its
// removal, so a folder of this name whose lock is free was left by a killed
// import and may be removed by anyone.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/base/result.h"
#include "core/base/unique_fd.h"

namespace pellum {

inline constexpr std::string_view kImportStagingPrefix = ".pellum-import-";
[[nodiscard]] bool is_import_staging_name(std::string_view name);

class StagingFolder {
 public:
  // Creates the root when it is missing, then the folder in it.
  [[nodiscard]] static Result<StagingFolder> create(const std::filesystem::path& root);

  StagingFolder(StagingFolder&& other) noexcept = default;
  StagingFolder& operator=(StagingFolder&&) = delete;
  // Removes the folder and everything in it, whatever happened.
  ~StagingFolder();

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  StagingFolder(UniqueFd root, UniqueFd folder, std::string name, std::filesystem::path path);

  UniqueFd root_;
  UniqueFd folder_;  // holds the lock
  std::string name_;
  std::filesystem::path path_;
};

}  // namespace pellum
