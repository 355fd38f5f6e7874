#include "core/base/program_module.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/hash_module.h"
#include "core/export/zip_module.h"
#include "support/temp_dir.h"

namespace pellum {
namespace {

using testing::TempDir;

// The modules the build puts beside this test, as the program finds them.
TEST(ProgramModule, BuiltModulesOpenWithTheirTables) {
  struct Case {
    std::string file;
    const char* entry;
    std::size_t size;
    unsigned interface;
  };
  const std::vector<Case> cases = {
      {"pellum-hash.so", kHashModuleEntry, sizeof(HashModule), kHashModuleInterface},
      {"pellum-zip.so", kZipModuleEntry, sizeof(ZipModule), kZipModuleInterface},
  };
  for (const auto& c : cases) {
    auto paths = program_module_paths(c.file);
    ASSERT_TRUE(paths) << paths.error();
    auto table = open_program_module(*paths, c.entry, "module");
    ASSERT_TRUE(table) << table.error();
    // Both tables begin with their size and interface number.
    struct Head {
      std::size_t size;
      unsigned interface;
    };
    const auto* head = static_cast<const Head*>(*table);
    EXPECT_EQ(head->size, c.size) << c.file;
    EXPECT_EQ(head->interface, c.interface) << c.file;
  }
}

TEST(ProgramModule, RefusesWhatIsNoModuleOfOurs) {
  TempDir tmp;
  const std::string text_file = tmp.write("not-a-module.so", "plain text");
  const std::string missing = (tmp.path() / "missing.so").string();
  const std::string other_module = PELLUM_OTHER_IMAGE_MODULE;  // a real module with another entry
  struct Case {
    std::string name;
    std::vector<std::string> paths;
    std::string error_start;
  };
  const std::vector<Case> cases = {
      {"nothing there", {missing}, "找不到测试模块：" + missing},
      {"not a shared object", {text_file}, "无法载入测试模块 " + text_file + "："},
      {"no such entry", {other_module}, "测试模块 " + other_module + " 没有入口 pellum_hash_module："},
      // The first file that exists is the one opened; a later one is not tried.
      {"first existing path wins", {missing, text_file, other_module}, "无法载入测试模块 " + text_file},
  };
  for (const auto& c : cases) {
    auto table = open_program_module(c.paths, kHashModuleEntry, "测试模块");
    ASSERT_FALSE(table) << c.name;
    EXPECT_TRUE(table.error().starts_with(c.error_start)) << c.name << ": " << table.error();
  }
}

}  // namespace
}  // namespace pellum
