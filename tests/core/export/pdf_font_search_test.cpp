/*
 * Checks how a font for Chinese text is chosen: the listed candidates are tried in order, and only
 * when none can be read are the fontconfig folders searched. The cases rely on real fonts
 * installed on a Linux system, plus a temporary folder for the paths that must fail.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/export/font_search.h"
#include "support/temp_dir.h"

namespace pellum {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

const fs::path kWqyFolder = "/usr/share/fonts/truetype/wqy";
const fs::path kDejaVuFolder = "/usr/share/fonts/truetype/dejavu";
const fs::path kDejaVu = kDejaVuFolder / "DejaVuSans.ttf";
const fs::path kCffFolder = "/usr/share/fonts/opentype/urw-base35";

TEST(PdfFontSearch, TriesCandidatesInOrderThenChineseTrueTypeFromFontconfig) {
  TempDir dir;
  fs::create_directory(dir.path() / "folder.ttf");  // exists, cannot be read as a file
  const fs::path missing = dir.path() / "missing.ttf";
  const fs::path folder = dir.path() / "folder.ttf";
  const fs::path empty = dir.path() / "empty";
  fs::create_directory(empty);

  struct Case {
    const char* name;
    FontSearch search;
    std::optional<fs::path> expected;  // nullopt: no font found
    unsigned face = 0;
  };
  const Case cases[] = {
      {"first readable candidate wins", {{missing, folder, kDejaVu, missing}, std::vector{kWqyFolder}}, kDejaVu},
      {"no candidate: the proportional Chinese TrueType face", {{missing, folder}, std::vector{kWqyFolder}},
       kWqyFolder / "wqy-zenhei.ttc", 0},
      {"Latin-only and CFF fonts are passed over", {{missing}, std::vector{kDejaVuFolder, kCffFolder}}, std::nullopt},
      {"nothing anywhere", {{}, std::vector{empty}}, std::nullopt},
  };
  // Stops here when the font package is absent, so a missing set-up is not mistaken for a search
  // error.
  ASSERT_TRUE(fs::exists(kWqyFolder / "wqy-zenhei.ttc")) << "fonts-wqy-zenhei is part of the set-up";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = find_chinese_font(c.search);
    if (!c.expected) {
      ASSERT_FALSE(found.has_value()) << found->path;
      EXPECT_EQ(found.error().text, "未找到可用中文字体（simhei.ttf）");
      continue;
    }
    ASSERT_TRUE(found.has_value()) << found.error().text;
    EXPECT_EQ(found->path, *c.expected);
    // The expected file is a collection that can hold several faces, so the path alone does not
    // name the font.
    EXPECT_EQ(found->face_index, c.face);
    // The bytes are those of the whole file, not of one face cut out of a collection.
    EXPECT_EQ(found->bytes.size(), fs::file_size(*c.expected));
  }
}

}  // namespace
}  // namespace pellum
