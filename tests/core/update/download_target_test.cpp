/*
 * Checks how a download reaches its target: reserve_download_file makes a temporary file beside
 * the target, the caller fills it, and complete_download moves it into place or discard_download
 * drops it. Each test works in its own temporary folder and compares the folder's whole listing
 * afterwards, so a leftover file fails it as surely as wrong content. The rest covers the
 * remembered download folder, kept as a path in a small file, and the JSON text that reports an
 * outcome to the page.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "core/update/download_target.h"
#include "support/export_test_support.h"
#include "support/temp_dir.h"

namespace pellum {
namespace {

namespace fs = std::filesystem;
using testing::folder_entries;
using testing::read_all;
using testing::TempDir;

// The stream is a temporary that closes at the end of the statement, so the content can be read
// back as soon as this returns.
void write_file(const fs::path& file, const std::string& content) { std::ofstream(file, std::ios::binary) << content; }

TEST(DownloadTarget, CompletedDownloadReplacesTheTargetAndLeavesNoTemporaryFile) {
  struct Case {
    const char* name;
    std::optional<std::string> existing;
  };
  // The old content is 4000 bytes and the new one 18, so writing over the old file without
  // truncating it would leave a tail that read_all shows.
  const Case cases[] = {{"new file", std::nullopt}, {"replaces an older file", std::string(4000, 'o')}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path target = dir.path() / "TR-2026-001_WB_20261113_01.csv";
    if (c.existing) write_file(target, *c.existing);

    auto temporary = reserve_download_file(target);
    ASSERT_TRUE(temporary) << temporary.error().text;
    // In the target's own folder the file can be renamed over the target; a rename across file
    // systems would fail.
    EXPECT_EQ(temporary->parent_path(), dir.path());
    EXPECT_TRUE(fs::is_regular_file(*temporary));
    // Until the download completes, the target keeps what it had.
    write_file(*temporary, "well,ratio\n1,0.61\n");
    EXPECT_EQ(fs::exists(target), c.existing.has_value());
    if (c.existing) {
      EXPECT_EQ(read_all(target), *c.existing);
    }

    ASSERT_TRUE(complete_download(*temporary, target));
    EXPECT_EQ(read_all(target), "well,ratio\n1,0.61\n");
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"TR-2026-001_WB_20261113_01.csv"});
  }
}

TEST(DownloadTarget, EachReservationIsAFileOfItsOwn) {
  TempDir dir;
  const fs::path target = dir.path() / "a.txt";
  auto first = reserve_download_file(target);
  // The first file is still there, so the second call has to pick another name; two downloads to
  // one target never share a file.
  auto second = reserve_download_file(target);
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  discard_download(*first);
  discard_download(*second);
  EXPECT_TRUE(folder_entries(dir.path()).empty());
}

TEST(DownloadTarget, FailuresNameTheReasonAndLeaveNothingBehind) {
  TempDir dir;
  auto missing_folder = reserve_download_file(dir.path() / "gone" / "a.txt");
  ASSERT_FALSE(missing_folder);
  EXPECT_TRUE(missing_folder.error().text.starts_with("写入文件失败："));
  EXPECT_NE(missing_folder.error().text.find("(os error 2)"), std::string::npos);

  // A target that is a folder cannot be replaced by the file: the folder
  // stays as it was and the temporary file is gone.
  fs::create_directories(dir.path() / "taken" / "inside");
  // Reserving looks at the parent folder and succeeds here; the clash with the folder shows only
  // on completion.
  auto temporary = reserve_download_file(dir.path() / "taken");
  ASSERT_TRUE(temporary);
  auto done = complete_download(*temporary, dir.path() / "taken");
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().text.starts_with("写入文件失败："));
  EXPECT_TRUE(fs::is_directory(dir.path() / "taken" / "inside"));
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"taken"});
}

TEST(DownloadTarget, ADownloadThatCannotBeFlushedDoesNotReplaceTheTarget) {
  TempDir dir;
  const fs::path target = dir.path() / "a.csv";
  write_file(target, "old");
  auto temporary = reserve_download_file(target);
  ASSERT_TRUE(temporary);
  write_file(*temporary, "new");
  // The hook is asked before a step and returns an errno value to make it fail, or 0 to let it go
  // on. EIO at SyncFile gives "os error 5" below.
  auto done = complete_download(*temporary, target, [](ReplaceStep step) { return step == ReplaceStep::SyncFile ? EIO : 0; });
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text, "写入文件失败：Input/output error (os error 5)");
  EXPECT_EQ(read_all(target), "old");
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"a.csv"});
}

TEST(DownloadTarget, TheChosenFolderIsRememberedWhileItExists) {
  TempDir dir;
  // The "state" folder does not exist yet, so remembering has to create it.
  const fs::path memory = dir.path() / "state" / "download-folder";
  EXPECT_FALSE(remembered_download_folder(memory));

  const fs::path folder = dir.path() / "数据 导出";
  fs::create_directories(folder);
  remember_download_folder(memory, folder);
  EXPECT_EQ(remembered_download_folder(memory), folder);

  fs::remove(folder);
  EXPECT_FALSE(remembered_download_folder(memory)) << "a folder that is gone is not offered";
  write_file(memory, "relative/folder\n");
  EXPECT_FALSE(remembered_download_folder(memory));
}

TEST(DownloadTarget, OutcomeForThePage) {
  EXPECT_EQ(download_outcome(fs::path("/tmp/实验/a.csv")).dump(), R"({"ok":true,"path":"/tmp/实验/a.csv"})");
  EXPECT_EQ(download_outcome(fail("写入文件失败：disk full")).dump(),
            R"({"ok":false,"error":"写入文件失败：disk full"})");
}

}  // namespace
}  // namespace pellum
