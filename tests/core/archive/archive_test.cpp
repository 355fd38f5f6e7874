/*
 * Pins three things about the archive: how a copied file is named, where the default root lies,
 * and what a copy leaves on disk and in its reply. The naming and root tests mostly call plain
 * functions over tables of cases, with the environment set for each row. The copy tests share a
 * fixture that builds requests against a temporary "Lab" folder and works out the day folder where
 * the files must land. Each copy starts from a running number given by the caller, and a name
 * already taken gets a suffix instead of being overwritten.
 */
#include "core/archive/archive.h"
#include "core/archive/archive_copy.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <optional>

#include "support/export_test_support.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace pellum {
namespace {

namespace fs = std::filesystem;
using testing::read_all;
using testing::TempDir;

// A name is project, template, date and running number joined by underscores, then a collision
// suffix if that count is not 0, then the extension. The number is padded to two digits and grows
// beyond that: 9 gives 09, 100 stays 100.
TEST(ArchiveNaming, RunningNumbersAndExtensions) {
  struct Case {
    // Sixty-four bits wide, because one row uses 4294967296, one more than 32 bits can hold.
    std::uint64_t seq;
    std::string file_name;
    std::uint64_t collision;
    std::string expected;
  };
  // Only the part after the last dot counts, so "archive.tar.GZ" gives "gz". A leading dot
  // (".bashrc") or a trailing one ("data.") gives no extension and no dot in the result. In the
  // Greek row the same capital sigma becomes σ at the start and ς at the end, so lower-casing must
  // look at the whole word, not at one character at a time.
  const Case cases[] = {
      {1, "Gel.TIF", 0, "TR-2026-013_WB_20261113_01.tif"},
      {9, "a.csv", 0, "TR-2026-013_WB_20261113_09.csv"},
      {10, "Data.CSV", 0, "TR-2026-013_WB_20261113_10.csv"},
      {100, "IMG.JPEG", 0, "TR-2026-013_WB_20261113_100.jpeg"},
      {7, "notes", 0, "TR-2026-013_WB_20261113_07"},
      {3, ".bashrc", 0, "TR-2026-013_WB_20261113_03"},
      {3, "data.", 0, "TR-2026-013_WB_20261113_03"},
      {3, "archive.tar.GZ", 0, "TR-2026-013_WB_20261113_03.gz"},
      {3, "Gel.TIF", 1, "TR-2026-013_WB_20261113_03_1.tif"},
      {4, "notes", 2, "TR-2026-013_WB_20261113_04_2"},
      {4294967296ull, "x.png", 0, "TR-2026-013_WB_20261113_4294967296.png"},
      // Full Unicode lower-casing, not ASCII only.
      {1, "Bild.ÄÖÜ", 0, "TR-2026-013_WB_20261113_01.äöü"},
      {1, "x.ΣΑΣ", 0, "TR-2026-013_WB_20261113_01.σας"},
  };
  for (const auto& c : cases) {
    // The extension passes through extension_of first, so each row checks both functions together.
    EXPECT_EQ(archive_name("TR-2026-013", "WB", "20261113", c.seq, extension_of(c.file_name), c.collision),
              c.expected)
        << c.file_name;
  }
}

// The byte 0xFF never occurs in UTF-8. It becomes U+FFFD, the three bytes EF BF BD, while the
// letters on either side are still lower-cased.
TEST(ArchiveNaming, InvalidFileSystemTextBecomesReplacementCharacter) {
  EXPECT_EQ(extension_of(std::string("a.P\xffG")), "p\xEF\xBF\xBDg");
}

// The root is always absolute: a HOME that is unset, empty, relative or not
// UTF-8 (which the page could not carry as text) gives way to the account's
// home folder, never to the working folder.
TEST(DefaultRoot, IsUnderTheProfileOrTheHomeAndAlwaysAbsolute) {
  // The fallback is read from the account database, so the test holds for whichever account runs
  // it. The lookup gives null for an account without an entry, hence the check before it is used.
  struct passwd* account = ::getpwuid(::geteuid());
  ASSERT_NE(account, nullptr);
  // Copied into a string at once, because getpwuid returns static storage that a later lookup may
  // overwrite.
  const std::string account_root = std::string(account->pw_dir) + "/Documents/PellumLab";
  struct Case {
    const char* name;
    // No value means the variable is unset, which is a different case from one set to empty text.
    std::optional<std::string> profile;
    std::optional<std::string> home;
    std::string root;
  };
  // The profile wins over the home only when it is an absolute path on this system: "C:\Users\lab"
  // has no leading slash, so the home is used. "/home/lab\xff\xfe" is absolute but still rejected,
  // as its bytes are not UTF-8.
  const Case cases[] = {
      {"home", std::nullopt, "/home/labuser", "/home/labuser/Documents/PellumLab"},
      {"home that is UTF-8 text", std::nullopt, "/home/实验室", "/home/实验室/Documents/PellumLab"},
      {"profile first", "/profiles/lab", "/home/labuser", "/profiles/lab/Documents/PellumLab"},
      {"a Windows profile is no folder here", "C:\\Users\\lab", "/home/labuser", "/home/labuser/Documents/PellumLab"},
      {"home not UTF-8", std::nullopt, "/home/lab\xff\xfe", account_root},
      {"bytes that are neither text nor absolute", std::nullopt, "\xff\xfe", account_root},
      {"relative home", std::nullopt, "labuser", account_root},
      {"empty home", std::nullopt, "", account_root},
      {"no home", std::nullopt, std::nullopt, account_root},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both variables are set in every row, so no row sees the values of the one before or of the
    // caller's shell.
    testing::ScopedEnv env;
    env.set("USERPROFILE", c.profile);
    env.set("HOME", c.home);
    const auto root = default_archive_root();
    ASSERT_TRUE(root) << root.error().text;
    EXPECT_EQ(*root, c.root);
    EXPECT_TRUE(fs::path(*root).is_absolute());
  }
}

// The command as the page gets it, from a program started with such a HOME.
TEST(DefaultRoot, TheCommandAnswersAnAbsoluteRootWhateverHomeHolds) {
  struct passwd* account = ::getpwuid(::geteuid());
  ASSERT_NE(account, nullptr);
  // The home folder is pasted into the JSON as it is, so this holds only for a path that needs no
  // JSON escaping.
  const std::string expected = R"({"ok":true,"value":")" + std::string(account->pw_dir) + R"(/Documents/PellumLab"})";
  for (const std::optional<std::string>& home :
       {std::optional<std::string>("/home/lab\xff"), std::optional<std::string>("Documents"), std::optional<std::string>("")}) {
    SCOPED_TRACE(home ? *home : "unset");
    // Run as a child process so that the reply is checked as the exact bytes on standard output,
    // one line with its newline.
    const auto run = testing::run_process({PELLUM_CMD_BINARY, "default_root"}, {{"HOME", home}, {"USERPROFILE", std::nullopt}});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out, expected + "\n");
  }
}

// Empty text means "use the default", an absolute path passes through unchanged, and a relative
// one gives an error that quotes the path.
TEST(DefaultRoot, AnEmptyRootIsTheDefaultAndARelativeOneIsRefused) {
  testing::ScopedEnv env;
  env.set("USERPROFILE", std::nullopt);
  env.set("HOME", "/home/labuser");
  EXPECT_EQ(archive_root_or_default(""), "/home/labuser/Documents/PellumLab");
  EXPECT_EQ(archive_root_or_default("/mnt/lab"), "/mnt/lab");
  EXPECT_EQ(archive_root_or_default("Documents/PellumLab").error().text, "数据目录不是绝对路径：Documents/PellumLab");
}

class CopyIntoArchive : public ::testing::Test {
 protected:
  // The values are positional and must follow the order of ArchiveBatch's fields: root, project,
  // template, date, first number, paths.
  ArchiveBatch batch(std::uint32_t start, std::vector<std::string> paths) const {
    return {(dir.path() / "Lab").string(), "TR-2026-013", "WB", "20261113", start, std::move(paths)};
  }
  fs::path archive_dir() const { return dir.path() / "Lab" / "TR-2026-013" / "WB" / "20261113"; }
  TempDir dir;
};

TEST_F(CopyIntoArchive, CopiesNamesAndAddsCollisionSuffixesOnRepeat) {
  const auto gel = dir.write("in/Gel.TIF", "gel-bytes");
  const auto notes = dir.write("in/notes", "n");
  // The caller asks for number 3 every time, so only the collision suffix changes: none in the
  // first round, _1 in the second, _2 in the third. The numbers 03 and 04 stay with their files.
  const std::vector<std::vector<std::string>> expected = {
      {"TR-2026-013_WB_20261113_03.tif", "TR-2026-013_WB_20261113_04"},
      {"TR-2026-013_WB_20261113_03_1.tif", "TR-2026-013_WB_20261113_04_1"},
      {"TR-2026-013_WB_20261113_03_2.tif", "TR-2026-013_WB_20261113_04_2"},
  };
  for (const auto& names : expected) {
    auto result = copy_into_archive(batch(3, {gel, notes}));
    ASSERT_TRUE(result) << result.error().text;
    ASSERT_EQ(result->files.size(), 2u);
    EXPECT_EQ(result->files[0].name, names[0]);
    EXPECT_EQ(result->files[0].orig_name, "Gel.TIF");
    EXPECT_EQ(result->files[0].size, 9u);
    EXPECT_EQ(result->files[0].path, (archive_dir() / names[0]).string());
    EXPECT_EQ(result->files[1].name, names[1]);
    EXPECT_EQ(result->files[1].orig_name, "notes");
    EXPECT_EQ(read_all(result->files[0].path), "gel-bytes");
  }
  // The fourth copy of the same file gets _3. The record is compared as text, so the order of its
  // keys is pinned too.
  const Json record = to_json(copy_into_archive(batch(3, {gel}))->files.front());
  EXPECT_EQ(record.dump(),
            R"({"name":"TR-2026-013_WB_20261113_03_3.tif","orig_name":"Gel.TIF","size":9,"path":")" +
                (archive_dir() / "TR-2026-013_WB_20261113_03_3.tif").string() +
                R"(","sha256":"6d57b4fe0b9500f272ca3de898c5a1d84bf759aae8cfdacdbf88036916b2f134"})");
}

TEST_F(CopyIntoArchive, NamesWhatIsNotARegularFileWithoutUsingANumber) {
  const auto a = dir.write("in/a.png", "a");
  const auto b = dir.write("in/b.png", "b");
  fs::create_directories(dir.path() / "in" / "folder.png");
  fs::create_symlink(a, dir.path() / "in" / "link.png");
  // Five paths are given, starting at 99. Only the three that are archived use up a number, so
  // b.png gets 100 although it stands fourth.
  const auto result = copy_into_archive(batch(
      99, {a, (dir.path() / "in" / "folder.png").string(), (dir.path() / "in" / "missing.png").string(), b,
           (dir.path() / "in" / "link.png").string()}));
  ASSERT_TRUE(result) << result.error().text;
  ASSERT_EQ(result->files.size(), 3u);
  EXPECT_EQ(result->files[0].name, "TR-2026-013_WB_20261113_99.png");
  EXPECT_EQ(result->files[1].name, "TR-2026-013_WB_20261113_100.png");
  EXPECT_EQ(result->files[2].name, "TR-2026-013_WB_20261113_101.png");  // links are followed
  EXPECT_EQ(result->files[2].orig_name, "link.png");
  // The empty folder has nothing to archive; the missing file is named.
  ASSERT_EQ(result->skipped.size(), 1u);
  EXPECT_EQ(result->skipped[0].name, "missing.png");
  EXPECT_EQ(result->skipped[0].reason, SkipReason::Missing);
}

TEST_F(CopyIntoArchive, EmptyBatchCreatesTheDirectory) {
  const auto result = copy_into_archive(batch(1, {}));
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->files.empty());
  EXPECT_TRUE(fs::is_directory(archive_dir()));
}

TEST_F(CopyIntoArchive, NameTakenByADirectoryIsSkippedOver) {
  // A name counts as taken whatever kind of entry holds it, so the file moves on to _01_1.
  fs::create_directories(archive_dir() / "TR-2026-013_WB_20261113_01.csv");
  const auto result = copy_into_archive(batch(1, {dir.write("in/d.csv", "x")}));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->files.front().name, "TR-2026-013_WB_20261113_01_1.csv");
}

TEST_F(CopyIntoArchive, RunningNumbersDoNotWrapAtThirtyTwoBits) {
  // The start is the largest 32-bit value. Counting on in 32 bits would wrap the second file to 0;
  // it must get 4294967296.
  const auto result = copy_into_archive(batch(4294967295u, {dir.write("in/a", "1"), dir.write("in/b", "2")}));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->files[0].name, "TR-2026-013_WB_20261113_4294967295");
  EXPECT_EQ(result->files[1].name, "TR-2026-013_WB_20261113_4294967296");
}

TEST_F(CopyIntoArchive, CodesMustBeSinglePathComponents) {
  const auto file = dir.write("in/a.png", "a");
  struct Case {
    std::string project, tpl, date, named;
  };
  // Each code becomes one folder level, so a separator, "." or "..", or empty text would move the
  // files to another level. The last column is the field the error has to name.
  const Case cases[] = {
      {"../escape", "WB", "20261113", "projectCode"}, {"P", "a/b", "20261113", "tplCode"},
      {"P", "WB", "..", "date"},                     {"", "WB", "20261113", "projectCode"},
      {"P", ".", "20261113", "tplCode"},
  };
  for (const auto& c : cases) {
    const auto result = copy_into_archive({(dir.path() / "Lab").string(), c.project, c.tpl, c.date, 1, {file}});
    ASSERT_FALSE(result) << c.project << c.tpl << c.date;
    EXPECT_TRUE(result.error().text.starts_with("创建目录失败：")) << result.error().text;
    EXPECT_NE(result.error().text.find(c.named), std::string::npos) << result.error().text;
  }
  // The codes are refused before anything is created: neither the root nor the folder that
  // "../escape" would have reached exists.
  EXPECT_FALSE(fs::exists(dir.path() / "Lab"));
  EXPECT_FALSE(fs::exists(dir.path() / "escape"));
}

TEST_F(CopyIntoArchive, DirectoryThatCannotBeCreatedFailsBeforeCopying) {
  // A plain file stands where the project folder belongs, so no folder can be made below it. The
  // error must carry the system's error number as well as the prefix.
  dir.write("Lab/TR-2026-013", "a file in the way");
  const auto result = copy_into_archive(batch(1, {dir.write("in/a.png", "a")}));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().text.starts_with("创建目录失败：")) << result.error().text;
  EXPECT_NE(result.error().text.find("(os error "), std::string::npos) << result.error().text;
}

}  // namespace
}  // namespace pellum
