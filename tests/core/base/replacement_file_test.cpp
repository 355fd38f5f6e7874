/*
 * Checks that new content takes the place of a file as a whole or not at all. One way in writes a
 * temporary file itself (ReplacementFile, and replace_file_contents); the other,
 * commit_written_file, is given a file already filled beside the target. Both accept a hook that
 * is asked at each ReplaceStep and answers 0 to go on or an error number to make that step fail.
 * The tests stop at one step after another, then look at the target's content and at what is left
 * in the folder.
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

// Lists hidden names as well, so a temporary file left behind shows up. Sorted because
// directory_iterator promises no order.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The steps the first test makes fail one by one; a step missing from this list is not covered by
// it.
const ReplaceStep kSteps[] = {ReplaceStep::CreateTemporary, ReplaceStep::Write,  ReplaceStep::SyncFile,
                              ReplaceStep::Close,           ReplaceStep::Rename, ReplaceStep::SyncFolder};

// Two link policies times six steps make twelve runs, each in a folder of its own so that nothing
// left by one run can hide in the next. The target is a plain file here, so both policies must
// give the same result.
TEST(ReplacementFile, FailureAtEachStepLeavesTheOldFileOrTheWholeNewOne) {
  for (const LinkAtTarget links : {LinkAtTarget::Follow, LinkAtTarget::Replace}) {
    for (const ReplaceStep failing : kSteps) {
      SCOPED_TRACE(static_cast<int>(failing));
      TempDir dir;
      const fs::path target = dir.write("workspace.json", "old");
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

// Here the error comes from the system, not from a hook. The missing parent folder is not created
// on the way, which the final listing confirms.
TEST(ReplacementFile, CreatesANewFileAndFailsInAMissingFolder) {
  TempDir dir;
  ASSERT_TRUE(replace_file_contents(dir.path() / "a.json", "x"));
  EXPECT_EQ(read_all(dir.path() / "a.json"), "x");
  auto missing = replace_file_contents(dir.path() / "gone" / "a.json", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), ENOENT);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a.json"});
}

// A file another writer filled beside the target (a download) goes in place by
// the same steps as one written through a ReplacementFile.
TEST(CommitWrittenFile, FailureAtEachStepLeavesTheOldFileOrTheWholeNewOne) {
  // CreateTemporary and Write are absent because the caller has already done both by the time the
  // file is committed.
  for (const ReplaceStep failing : {ReplaceStep::SyncFile, ReplaceStep::Close, ReplaceStep::Rename,
                                    ReplaceStep::SyncFolder}) {
    SCOPED_TRACE(static_cast<int>(failing));
    TempDir dir;
    const fs::path target = dir.write("gel.tif", "old");
    const fs::path written = dir.write(".gel.tif.x1.part", "new content");
    // The call takes charge of the written file: even when it fails, the ".part" file is gone
    // afterwards, so a caller cannot retry with the same one.
    auto done = commit_written_file(written, target, [&](ReplaceStep step) { return step == failing ? EIO : 0; });
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), EIO);
    EXPECT_EQ(read_all(target), failing == ReplaceStep::SyncFolder ? "new content" : "old");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"gel.tif"}) << "no temporary file stays behind";
  }
}

// The link itself gives way to the new file, and the file it pointed to keeps its content.
TEST(CommitWrittenFile, ReplacesALinkAtTheTargetAndRefusesAFolder) {
  TempDir dir;
  const fs::path outside = dir.write("outside/kept.txt", "kept");
  const fs::path target = dir.path() / "a.txt";
  fs::create_symlink(outside, target);
  ASSERT_TRUE(commit_written_file(dir.write(".a.part", "new"), target));
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(read_all(target), "new");
  EXPECT_EQ(read_all(outside), "kept");

  // The folder is given a child so that the check can tell an untouched folder from one emptied or
  // made again. The refused file is removed here as well.
  fs::create_directories(dir.path() / "folder" / "inside");
  auto refused = commit_written_file(dir.write(".folder.part", "x"), dir.path() / "folder");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(fs::is_directory(dir.path() / "folder" / "inside"));
  EXPECT_FALSE(fs::exists(dir.path() / ".folder.part"));

  auto missing = commit_written_file(dir.path() / ".gone.part", dir.path() / "gone.txt");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), ENOENT);
}

// The mode passed to create applies only where no file stood before. A file that is replaced
// passes its own mode on: "shared" has 0640 and must still have it under its new content.
TEST(ReplacementFile, NewFilesTakeTheGivenModeAndReplacedOnesKeepTheirs) {
  TempDir dir;
  const fs::path fresh = dir.path() / "fresh";
  auto file = ReplacementFile::create(fresh, LinkAtTarget::Replace, {}, 0600);
  ASSERT_TRUE(file);
  // Nothing was written before the commit, so an empty file is a valid result.
  ASSERT_TRUE(file->commit());
  EXPECT_TRUE(file->renamed());
  EXPECT_EQ(fs::status(fresh).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // Group read is set on purpose, to make the mode differ from the 0600 used above.
  const fs::path shared = dir.write("shared", "old");
  fs::permissions(shared, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_TRUE(replace_file_contents(shared, "new", LinkAtTarget::Replace));
  EXPECT_EQ(fs::status(shared).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// commit fails in both cases, so its result alone does not say which content the name now holds;
// renamed() does. A failure at Rename leaves it false, one at SyncFolder leaves it true.
TEST(ReplacementFile, RenamedTellsWhetherTheNewContentStandsUnderTheName) {
  for (const auto& [failing, renamed] : {std::pair{ReplaceStep::Rename, false}, std::pair{ReplaceStep::SyncFolder, true}}) {
    TempDir dir;
    // The hook is handed over at creation but is still asked during commit, where both of the
    // failing steps occur.
    auto file = ReplacementFile::create(dir.path() / "a", LinkAtTarget::Replace,
                                        [failing](ReplaceStep step) { return step == failing ? EIO : 0; });
    ASSERT_TRUE(file);
    EXPECT_FALSE(file->renamed());
    EXPECT_FALSE(file->commit());
    EXPECT_EQ(file->renamed(), renamed);
  }
}

}  // namespace
}  // namespace pellum
