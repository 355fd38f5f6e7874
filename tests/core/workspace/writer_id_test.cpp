/*
 * Checks how an installation gets its writer id: a valid id already on disk wins, then a valid
 * proposal, then a new random one. Each case runs in its own temporary folder and calls
 * installation_writer_id twice, so the second call shows that the first one's answer was stored.
 */
#include "core/workspace/writer_id.h"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>

#include "support/temp_dir.h"

namespace pellum {
namespace {
namespace fs = std::filesystem;
using testing::read_all;
using testing::TempDir;

TEST(InstallationWriterId, KeptIdWinsOtherwiseTheProposedOrANewOneIsWrittenFirst) {
  struct Case {
    const char* what;
    // No value and an empty string are different cases: the first leaves the file absent, the
    // second creates it with nothing in it.
    std::optional<std::string> kept;  // the file's content; none when there is no file
    std::string proposed;
    std::string expected;  // empty: a new random id
  };
  const Case cases[] = {
      {"kept id wins over the page's", "w-kept01\n", "w-page01", "w-kept01"},
      {"first start with a page id adopts it", std::nullopt, "w-page01", "w-page01"},
      {"first start without one makes one", std::nullopt, "", ""},
      {"a proposal that is not an id is not taken", std::nullopt, "../a b", ""},
      {"a damaged file is replaced", "not an id!\n", "w-page01", "w-page01"},
      {"an empty file is replaced", "", "w-page01", "w-page01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path file = dir.path() / "profile" / "writer-id";
    // Without a kept id this test does not create the profile folder, so the call has to make it
    // before writing.
    if (c.kept) dir.write("profile/writer-id", *c.kept);
    auto id = installation_writer_id(file, c.proposed);
    ASSERT_TRUE(id) << id.error().text;
    if (c.expected.empty()) EXPECT_TRUE(std::regex_match(*id, std::regex("w-[0-9a-z]{18}"))) << *id;
    else EXPECT_EQ(*id, c.expected);
    EXPECT_EQ(read_all(file), *id + "\n") << "on disk before it is used";
    // Later starts keep it whatever the page proposes.
    auto again = installation_writer_id(file, "w-other99");
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *id);
  }
}

// A regular file already holds the folder's name, so the folder cannot be created, and the caller
// must get an error instead of an id that was never stored.
TEST(InstallationWriterId, FolderThatCannotBeMadeIsAFailure) {
  TempDir dir;
  dir.write("blocked", "a file where the folder should be");
  auto id = installation_writer_id(dir.path() / "blocked" / "writer-id", "w-page01");
  ASSERT_FALSE(id);
  EXPECT_TRUE(id.error().text.starts_with("创建目录失败：")) << id.error().text;
}

}  // namespace
}  // namespace pellum
