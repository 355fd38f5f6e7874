#include "core/base/program_module.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/base/hash_module.h"
#include "core/export/zip_module.h"
#include "support/temp_dir.h"

namespace pellum {
namespace {

using testing::TempDir;

// The size and interface number the table of the module `file` begins with,
// its entry called through its own type.
template <class Table>
Result<std::pair<std::size_t, unsigned>> table_head(const std::string& file, const char* entry) {
  auto paths = program_module_paths(file);
  if (!paths) return fail(paths.error().text);
  auto table = open_program_module<Table>(*paths, entry, "module");
  if (!table) return fail(table.error().text);
  return std::pair((*table)->size, (*table)->interface);
}

// The modules the build puts beside this test, as the program finds them.
TEST(ProgramModule, BuiltModulesOpenWithTheirTables) {
  struct Case {
    std::string file;
    Result<std::pair<std::size_t, unsigned>> head;
    std::size_t size;
    unsigned interface;
  };
  const std::vector<Case> cases = {
      {"pellum-hash.so", table_head<HashModule>("pellum-hash.so", kHashModuleEntry), sizeof(HashModule),
       kHashModuleInterface},
      {"pellum-zip.so", table_head<ZipModule>("pellum-zip.so", kZipModuleEntry), sizeof(ZipModule),
       kZipModuleInterface},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.head) << c.file << ": " << c.head.error().text;
    EXPECT_EQ(c.head->first, c.size) << c.file;
    EXPECT_EQ(c.head->second, c.interface) << c.file;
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
    auto table = open_program_module<HashModule>(c.paths, kHashModuleEntry, "测试模块");
    ASSERT_FALSE(table) << c.name;
    EXPECT_TRUE(table.error().text.starts_with(c.error_start)) << c.name << ": " << table.error().text;
  }
}

}  // namespace
}  // namespace pellum
