/*
 * Checks writing at a given offset through a descriptor that may be in direct mode, where Linux
 * bypasses the page cache and may demand aligned memory, offset and length. Each case opens a
 * file, switches it with enter_direct, writes once with write_at, and then compares the mode and
 * the bytes read back. A last test checks how a failed write is reported.
 */
#include "core/archive/direct_write.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "support/temp_dir.h"

namespace pellum {
namespace {

using testing::read_all;
using testing::TempDir;

// Whatever the alignment of the bytes, the offset and the length, the file
// gets exactly those bytes at that offset; the target stays direct only
// while everything it was given was aligned.
TEST(DirectWrite, AnyAlignmentGivesTheSameBytes) {
  struct Case {
    std::size_t memory_shift;  // from an aligned address
    std::uint64_t offset;
    std::size_t size;
    bool stays_direct;
  };
  // Each false row breaks alignment in one respect: length, offset or memory address.
  const Case cases[] = {
      {0, 0, kDirectAlign, true},
      {0, 0, 3 * kDirectAlign, true},
      {0, kDirectAlign, 2 * kDirectAlign, true},
      {0, 0, kDirectAlign - 1, false},
      {0, 0, kDirectAlign + 1, false},
      {0, 0, 3 * kDirectAlign + 517, false},
      {0, 512, 2 * kDirectAlign, false},
      {1, 0, 2 * kDirectAlign, false},
      {0, 0, 1, false},
  };
  TempDir dir;
  // aligned_alloc memory must be released with free, hence the deleter. Eight blocks leave room
  // for the longest case plus its shift.
  std::unique_ptr<char, decltype(&std::free)> memory(
      static_cast<char*>(std::aligned_alloc(kDirectAlign, 8 * kDirectAlign)), &std::free);
  // The pattern repeats only every 253 bytes, so a block written to the wrong place shows up in
  // the comparison.
  for (std::size_t i = 0; i < 8 * kDirectAlign; ++i) memory.get()[i] = static_cast<char>(i * 7 % 253);

  for (const Case& c : cases) {
    const std::string label = "shift " + std::to_string(c.memory_shift) + ", offset " + std::to_string(c.offset) +
                              ", size " + std::to_string(c.size);
    const auto path = dir.path() / "out.bin";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    WriteTarget target{fd, false};
    if (!enter_direct(target)) {
      ::close(fd);
      // Not every file system accepts O_DIRECT, and that is no fault of the code under test.
      GTEST_SKIP() << "the file system of " << dir.str() << " refuses direct writes";
    }
    const char* data = memory.get() + c.memory_shift;
    EXPECT_EQ(write_at(target, data, c.size, c.offset), 0) << label;
    EXPECT_EQ(target.direct, c.stays_direct) << label;
    // The flag in the target and the real mode of the descriptor must agree.
    EXPECT_EQ((::fcntl(fd, F_GETFL) & O_DIRECT) != 0, c.stays_direct) << label;
    ASSERT_EQ(::close(fd), 0);
    // Nothing was written before the offset, and such a gap reads back as zeros.
    EXPECT_EQ(read_all(path), std::string(c.offset, '\0') + std::string(data, c.size)) << label;
  }
}

TEST(DirectWrite, FailuresAreTheSystemsErrno) {
  TempDir dir;
  const auto path = dir.path() / "read-only.bin";
  dir.write("read-only.bin", "x");
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  WriteTarget target{fd, false};
  const char byte = 'y';
  // write_at returns the error number itself, with 0 for success.
  EXPECT_EQ(write_at(target, &byte, 1, 0), EBADF);
  ::close(fd);
}

}  // namespace
}  // namespace pellum
