#include "core/base/heap_release.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstring>
#include <memory>
#include <thread>

#include "support/sanitized_heap.h"

namespace pellum {
namespace {

// glibc raises its mapping threshold to the largest block freed so far: after
// an export freed the font file it had read (16 MiB), every save's text would
// be carved from the arenas, which keep it. With the policy set, each such
// block keeps a mapping of its own and gives it back when freed.
TEST(HeapPolicy, ALargeBlockFreedOnceLeavesLaterOnesInMappingsOfTheirOwn) {
  if (PELLUM_SANITIZED_HEAP) GTEST_SKIP() << "the sanitizer's allocator has no glibc arenas";
  set_heap_policy();
  std::thread worker([] {
    auto filled = [](std::size_t size) {
      auto block = std::make_unique<char[]>(size);
      std::memset(block.get(), 1, size);
      return block;
    };
    filled(std::size_t{16} << 20).reset();
    const struct mallinfo2 before = mallinfo2();
    auto text = filled(std::size_t{4} << 20);
    const struct mallinfo2 with = mallinfo2();
    EXPECT_EQ(with.hblks, before.hblks + 1) << "the 4 MiB block was not mapped on its own";
    EXPECT_GE(with.hblkhd, before.hblkhd + (std::size_t{4} << 20));
    text.reset();
    EXPECT_EQ(mallinfo2().hblkhd, before.hblkhd) << "the block's mapping outlived it";
  });
  worker.join();
}

}  // namespace
}  // namespace pellum
