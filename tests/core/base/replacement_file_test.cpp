/*
 * Checks that replacing a file's contents leaves either the old file or the whole new one. The
 * first test makes the replacement fail at one step after another through a hook, then looks at
 * the target's text and at the folder listing for leftovers. The second test passes no hook and
 * lets a folder that does not exist cause the failure.
 */
#include "core/base/replacement_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace pellum {
namespace {
namespace fs = std::filesystem;
using testing::read_all;
using testing::TempDir;

// Sorted because directory_iterator promises no order.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Listed by hand, so a step added to ReplaceStep is not exercised until it is added here too.
const ReplaceStep kSteps[] = {ReplaceStep::CreateTemporary, ReplaceStep::Write,  ReplaceStep::SyncFile,
                              ReplaceStep::Close,           ReplaceStep::Rename, ReplaceStep::SyncFolder};

TEST(ReplacementFile, FailureAtEachStepLeavesTheOldFileOrTheWholeNewOne) {
  // The target is a plain file, so both link modes must give the same outcome.
  for (const LinkAtTarget links : {LinkAtTarget::Follow, LinkAtTarget::Replace}) {
    for (const ReplaceStep failing : kSteps) {
      SCOPED_TRACE(static_cast<int>(failing));
      TempDir dir;
      const fs::path target = dir.write("workspace.json", "old");
      // The hook returns the error number a step should fail with, or 0 to let it go ahead.
      auto written = replace_file_contents(target, "new content", links,
                                           [&](ReplaceStep step) { return step == failing ? EIO : 0; });
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error(), EIO);
      // Only the folder flush comes after the rename: by then the new content is whole,
      // and the failure is still reported because the new name may not survive a crash.
      EXPECT_EQ(read_all(target), failing == ReplaceStep::SyncFolder ? "new content" : "old");
      EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"workspace.json"}) << "no temporary file stays behind";
    }
  }
}

TEST(ReplacementFile, CreatesANewFileAndFailsInAMissingFolder) {
  TempDir dir;
  ASSERT_TRUE(replace_file_contents(dir.path() / "a.json", "x"));
  EXPECT_EQ(read_all(dir.path() / "a.json"), "x");
  auto missing = replace_file_contents(dir.path() / "gone" / "a.json", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), ENOENT);
  // The failed call must not have created the folder gone either.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a.json"});
}

}  // namespace
}  // namespace pellum
