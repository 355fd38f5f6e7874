#include "core/bridge/task_threads.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <list>
#include <memory>
#include <string>
#include <thread>

#include "support/sanitized_heap.h"

namespace pellum {
namespace {

std::int64_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::int64_t size = 0;
  std::int64_t pages = 0;
  statm >> size >> pages;
  return pages * ::sysconf(_SC_PAGESIZE);
}

// A save parses a document into a great many small blocks and keeps a few of
// them (the parts it was sent) after the rest is freed. The kept block lies
// above the freed ones in the thread's arena, so the arena cannot shrink from
// its top: only the release at the end of the task gives those pages back.
TEST(TaskThreads, WhatAJobFreedGoesBackToTheSystemAlsoBelowABlockItKeeps) {
  if (PELLUM_SANITIZED_HEAP) GTEST_SKIP() << "the sanitizer's allocator keeps freed memory by design";
  constexpr std::int64_t kJobBytes = std::int64_t{128} << 20;
  std::unique_ptr<std::string> kept;
  std::int64_t before = 0;
  std::int64_t during = 0;
  std::int64_t after = 0;
  // A thread of its own, as every task has: its blocks come from an arena of its own.
  std::thread worker([&] {
    before = resident_bytes();
    run_task([&] {
      std::list<std::string> nodes;
      for (std::int64_t made = 0; made < kJobBytes; made += 256) nodes.emplace_back(200, 'n');
      kept = std::make_unique<std::string>(100, 'k');
      during = resident_bytes();
    });
    after = resident_bytes();
  });
  worker.join();
  ASSERT_GT(during - before, kJobBytes / 2) << "the job's blocks were not resident";
  EXPECT_LT(after - before, kJobBytes / 8) << "resident before the job " << before << ", during " << during
                                           << ", after " << after;
  EXPECT_EQ(*kept, std::string(100, 'k'));
}

}  // namespace
}  // namespace pellum
