// The image module: found beside the executable in the build tree, refused with
// a text naming the file when it is missing, not a library, without the entry
// or from another build, and opened once when many workers ask first at once.
#include <dlfcn.h>
#include <gnu/libc-version.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "core/archive/file_source.h"
#include "core/archive/image_module.h"
#include "support/image_fixtures.h"
#include "support/temp_dir.h"

namespace pellum {
namespace {

using testing::TempDir;

// The C library this process runs on: a real shared library without the entry.
// Found through a function no sanitizer stands in for (AddressSanitizer's
// strlen, say, lives in the executable).
std::string c_library_path() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&gnu_get_libc_version), &info) == 0 || info.dli_fname == nullptr) return {};
  return info.dli_fname;
}

TEST(ImageModule, TheBuildTreeHoldsItBesideTheExecutable) {
  auto paths = image_module_paths();
  ASSERT_TRUE(paths) << paths.error().text;
  ASSERT_EQ(paths->size(), 2u);
  const auto exe_folder = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  // The installed place first: a folder of its own under a library folder beside bin/.
  EXPECT_TRUE(paths->at(0).ends_with("/pellum-lab/modules/pellum-images.so")) << paths->at(0);
  EXPECT_EQ(paths->at(0).find(".."), std::string::npos) << paths->at(0);
  EXPECT_EQ(paths->at(1), (exe_folder / "pellum-images.so").string());

  auto module = load_image_module(paths->at(1));
  ASSERT_TRUE(module) << module.error().text;
  EXPECT_STREQ((*module)->version, kImageModuleVersion);
}

TEST(ImageModule, FilesThatAreNotThisProgramsModuleAreRefusedWithATextNamingThem) {
  const TempDir dir;
  const auto not_a_library = dir.write("pellum-images.so", "this is text, not a library");
  const auto libc = c_library_path();
  ASSERT_FALSE(libc.empty());
  const std::string other_build = PELLUM_OTHER_IMAGE_MODULE;
  ASSERT_TRUE(std::filesystem::exists(other_build)) << other_build;

  struct Case {
    std::string path;
    std::string says;  // a part of the failure text besides the path
  };
  const Case cases[] = {
      {(dir.path() / "missing" / "pellum-images.so").string(), "No such file"},
      {not_a_library, "无法载入图片模块"},
      {libc, "没有入口 pellum_image_module"},
      {other_build, "属于另一版本（0.0.0-other），本程序为 " + std::string(kImageModuleVersion)},
  };
  for (const auto& c : cases) {
    auto module = load_image_module(c.path);
    ASSERT_FALSE(module) << c.path;
    EXPECT_NE(module.error().text.find(c.path), std::string::npos) << module.error().text;
    EXPECT_NE(module.error().text.find(c.says), std::string::npos) << module.error().text;
  }
}

// Run in a process of its own (as ctest runs each test), so this is the first
// use: every worker waits for the one load and gets the header.
TEST(ImageModule, ManyWorkersAskingFirstAtOnceAllGetTheirAnswer) {
  const TempDir dir;
  const auto file = dir.path() / "grey.tif";
  testing::save_tiff(testing::flat(40, 30, 90), file);
  constexpr int kWorkers = 8;
  std::vector<Result<ImageInfo>> answers(kWorkers, fail("not asked"));
  {
    std::vector<std::jthread> workers;
    for (int i = 0; i < kWorkers; ++i) {
      workers.emplace_back([&, i] {
        auto opened = open_file_source(file.string());
        if (!opened) {
          answers[i] = fail(opened.error().text);
          return;
        }
        answers[i] = read_image_info(opened->fd.get());
      });
    }
  }
  for (const auto& answer : answers) {
    ASSERT_TRUE(answer) << answer.error().text;
    EXPECT_EQ(answer->width, 40);
    EXPECT_EQ(answer->height, 30);
  }
}

}  // namespace
}  // namespace pellum
