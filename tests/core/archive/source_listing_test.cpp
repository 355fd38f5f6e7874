#include "core/archive/source_listing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "core/archive/archive_copy.h"
#include "core/archive/journal_replay.h"
#include "core/base/path_text.h"
#include "core/base/utf8_text.h"
#include "support/temp_dir.h"

namespace pellum {
namespace {

namespace fs = std::filesystem;
using testing::read_all;
using testing::TempDir;

// "数据" and "通道" in GBK, as a share written from a Chinese Windows names them.
const std::string kGbkData = "\xCA\xFD\xBE\xDD";
const std::string kGbkChannel = "\xCD\xA8\xB5\xC0";
// How the record shows them (lossy UTF-8; "\xCD\xA8" happens to be a character).
const std::string kDataShown = decode_utf8_lossy(kGbkData);
const std::string kChannelShown = decode_utf8_lossy(kGbkChannel);

std::vector<std::pair<std::string, std::string>> files_of(const SourceListing& listing) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& f : listing.files) out.emplace_back(f.orig_name, read_all(f.path));
  return out;
}
std::vector<std::pair<std::string, SkipReason>> skipped_of(const std::vector<SkippedSource>& skipped) {
  std::vector<std::pair<std::string, SkipReason>> out;
  for (const auto& s : skipped) out.emplace_back(s.name, s.reason);
  return out;
}

class SourceListingTree : public ::testing::Test {
 protected:
  // in/plate1/
  //   A01/ch1.tif, A01/ch2.tif, A01/up -> .. (a loop), A01/<GBK 通道>/<GBK 数据>.csv
  //   B02/ch1.tif, fifo, gone -> nowhere, notes.txt, same.tif -> notes.txt
  void SetUp() override {
    plate = dir.path() / "in" / "plate1";
    dir.write("in/plate1/A01/ch1.tif", "a1c1");
    dir.write("in/plate1/A01/ch2.tif", "a1c2");
    dir.write("in/plate1/B02/ch1.tif", "b2c1");
    dir.write("in/plate1/notes.txt", "n");
    fs::create_directories(plate / "A01" / kGbkChannel);
    dir.write("in/plate1/A01/" + kGbkChannel + "/" + kGbkData + ".csv", "gbk");
    fs::create_directory_symlink("..", plate / "A01" / "up");
    fs::create_symlink(plate / "nowhere", plate / "gone");
    fs::create_symlink("notes.txt", plate / "same.tif");
    ASSERT_EQ(::mkfifo((plate / "fifo").c_str(), 0600), 0);
  }
  fs::path plate;
  TempDir dir;
};

TEST_F(SourceListingTree, TakesEveryRegularFileBelowAFolderAndNamesTheRest) {
  const auto listing = list_sources({plate.string()});
  ASSERT_TRUE(listing) << listing.error();
  // In byte order of the names; the folder's own name first in every original name.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"plate1/A01/ch1.tif", "a1c1"},
      {"plate1/A01/ch2.tif", "a1c2"},
      {"plate1/A01/" + kChannelShown + "/" + kDataShown + ".csv", "gbk"},  // read from its real bytes
      {"plate1/B02/ch1.tif", "b2c1"},
      {"plate1/notes.txt", "n"},
      {"plate1/same.tif", "n"},  // a link to a file is that file
  };
  EXPECT_EQ(files_of(*listing), files);
  const std::vector<std::pair<std::string, SkipReason>> skipped = {
      {"plate1/A01/up", SkipReason::LinkedFolder},  // never followed, so no loop
      {"plate1/fifo", SkipReason::NotRegular},      // never opened, so nothing waits on it
      {"plate1/gone", SkipReason::Missing},
  };
  EXPECT_EQ(skipped_of(listing->skipped), skipped);
}

TEST_F(SourceListingTree, NamesEntriesThatAreNotThereOrNotFilesOrNamedTwice) {
  const std::string raw = (dir.path() / "in" / (kGbkData + ".csv")).string();
  dir.write("in/" + kGbkData + ".csv", "top");
  const auto listing = list_sources({
      path_for_page(raw),                                    // the real bytes, as the drop gives them
      (dir.path() / "in" / (kDataShown + ".csv")).string(),  // what a lossy text of it names
      (plate / "fifo").string(),
      "file://labserver/share/a.csv",
      (plate / "A01").string(),
      (plate / "A01" / ".").string(),  // the same folder again
  });
  ASSERT_TRUE(listing) << listing.error();
  ASSERT_EQ(listing->files.size(), 4u);
  EXPECT_EQ(listing->files[0].orig_name, kDataShown + ".csv");
  EXPECT_EQ(listing->files[0].path, raw);
  EXPECT_EQ(listing->files[1].orig_name, "A01/ch1.tif");
  const std::vector<std::pair<std::string, SkipReason>> skipped = {
      {kDataShown + ".csv", SkipReason::Missing},
      {"fifo", SkipReason::NotRegular},
      {"file://labserver/share/a.csv", SkipReason::BadName},
      {"A01/up", SkipReason::LinkedFolder},
      {"./", SkipReason::LinkedFolder},
  };
  EXPECT_EQ(skipped_of(listing->skipped), skipped);
  EXPECT_EQ(listing->skipped[0].detail, "No such file or directory (os error 2)");
}

TEST_F(SourceListingTree, AFolderThatCannotBeReadIsNamed) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  fs::permissions(plate / "B02", fs::perms::none);
  const auto listing = list_sources({plate.string()});
  fs::permissions(plate / "B02", fs::perms::owner_all);
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_EQ(listing->files.size(), 5u);
  EXPECT_EQ(skipped_of(listing->skipped)[1], std::pair(std::string("plate1/B02/"), SkipReason::Unreadable));
}

TEST_F(SourceListingTree, StopsWhenAskedTo) {
  std::stop_source stop;
  stop.request_stop();
  const auto listing = list_sources({plate.string()}, stop.get_token());
  ASSERT_FALSE(listing);
  EXPECT_EQ(listing.error(), (Failure{FailureKind::cancelled, std::string(kArchiveCancelledText)}));
}

class SourceListingCopy : public ::testing::Test {
 protected:
  fs::path root() const { return dir.path() / "Lab"; }
  fs::path archive_dir() const { return root() / "P" / "WB" / "20261113"; }
  ArchiveBatch batch(std::vector<std::string> paths) const {
    return {root().string(), "P", "WB", "20261113", 1, std::move(paths)};
  }
  TempDir dir;
};

TEST_F(SourceListingCopy, AFolderAndANameThatIsNotUtf8AreCopiedFromTheirRealBytes) {
  dir.write("in/run/A01/" + kGbkChannel + ".TIF", "channel");
  dir.write("in/run/A01/plain.csv", "plain");
  const std::string raw = dir.write("in/" + kGbkData + ".xlsx", "table");
  const auto copied = copy_into_archive(batch({(dir.path() / "in" / "run").string(), path_for_page(raw)}));
  ASSERT_TRUE(copied) << copied.error();
  ASSERT_EQ(copied->files.size(), 3u);
  const std::vector<std::pair<std::string, std::string>> names = {
      {"P_WB_20261113_01.csv", "run/A01/plain.csv"},
      {"P_WB_20261113_02.tif", "run/A01/" + kChannelShown + ".TIF"},
      {"P_WB_20261113_03.xlsx", kDataShown + ".xlsx"},
  };
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(copied->files[i].name, names[i].first);
    EXPECT_EQ(copied->files[i].orig_name, names[i].second);
  }
  EXPECT_EQ(read_all(archive_dir() / "P_WB_20261113_02.tif"), "channel");
  EXPECT_EQ(read_all(archive_dir() / "P_WB_20261113_03.xlsx"), "table");
  EXPECT_TRUE(copied->skipped.empty());
  // The record and its answer are text the page can read.
  EXPECT_NO_THROW((void)to_json(copied->files[0]).dump());
}

// A file gone when its turn comes is left out and named; the others keep
// consecutive numbers, and the batch's journal says what it copied, so that a
// program ended after it takes up exactly those.
TEST_F(SourceListingCopy, AFileThatVanishesDuringTheBatchIsNamedAndTheRestStands) {
  const std::string a = dir.write("in/a.txt", "a");
  const std::string b = dir.write("in/b.txt", "b");
  const std::string c = dir.write("in/c.txt", "c");
  {
    JournalWriter journal(root(), {"b_1", "p_1", "e_1"}, "P", "WB", "20261113");
    CopyOptions options;
    options.journal = &journal;
    options.progress = [&](const ArchiveProgress& p) {
      if (p.current == "a.txt") fs::remove(b);
    };
    const auto copied = copy_into_archive(batch({a, b, c}), options);
    ASSERT_TRUE(copied) << copied.error();
    ASSERT_EQ(copied->files.size(), 2u);
    EXPECT_EQ(copied->files[1].name, "P_WB_20261113_02.txt");
    EXPECT_EQ(copied->files[1].orig_name, "c.txt");
    EXPECT_EQ(skipped_of(copied->skipped), (std::vector<std::pair<std::string, SkipReason>>{{"b.txt", SkipReason::Vanished}}));
    // Ends here without holding or finishing it, as a killed program does.
  }
  ArchiveJournals journals;
  const auto found = journals.interrupted(root());
  ASSERT_TRUE(found) << found.error();
  ASSERT_EQ(found->size(), 1u);
  std::vector<std::string> names;
  for (const auto& file : found->front().archived) names.push_back(file.name + " " + file.orig_name);
  EXPECT_EQ(names, (std::vector<std::string>{"P_WB_20261113_01.txt a.txt", "P_WB_20261113_02.txt c.txt"}));
  EXPECT_EQ(found->front().unfinished, 0u);
}

// Sources are opened ahead of their turn; one replaced at its path meanwhile
// (a program saving it anew) is copied as the path holds it at its turn.
TEST_F(SourceListingCopy, AFileReplacedDuringTheBatchIsCopiedAsItNowStands) {
  const std::string a = dir.write("in/a.txt", "a");
  const std::string b = dir.write("in/b.txt", "old");
  const std::string fresh = dir.write("in/b.new", "new content");
  CopyOptions options;
  options.progress = [&](const ArchiveProgress& p) {
    if (p.current == "a.txt" && fs::exists(fresh)) fs::rename(fresh, b);
  };
  const auto copied = copy_into_archive(batch({a, b}), options);
  ASSERT_TRUE(copied) << copied.error();
  ASSERT_EQ(copied->files.size(), 2u);
  EXPECT_EQ(read_all(copied->files[1].path), "new content");
  EXPECT_EQ(copied->files[1].size, 11u);
}

TEST_F(SourceListingCopy, ABatchWhoseFilesAllVanishLeavesNoJournal) {
  const std::string a = dir.write("in/a.txt", "a");
  JournalWriter journal(root(), {"b_2", "p_1", "e_1"}, "P", "WB", "20261113");
  CopyOptions options;
  options.journal = &journal;
  options.fault = [](CopyStep step, std::string_view) { return step == CopyStep::OpenSource ? EACCES : 0; };
  const auto copied = copy_into_archive(batch({a}), options);
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_TRUE(copied->files.empty());
  EXPECT_EQ(skipped_of(copied->skipped), (std::vector<std::pair<std::string, SkipReason>>{{"a.txt", SkipReason::Unreadable}}));
  EXPECT_FALSE(journal.open());
  EXPECT_FALSE(fs::exists(journal_file(root(), "b_2")));
}

}  // namespace
}  // namespace pellum
