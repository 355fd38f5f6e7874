// Writing a file around the page cache where the file system allows it, and
// through the cache where it does not or where the bytes are not aligned as
// direct writes require: the caller never needs to know which was used.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pellum {

// Offsets, lengths and buffer addresses of direct writes are kept to this
// multiple, which covers the block sizes of the usual devices and file systems.
inline constexpr std::size_t kDirectAlign = 4096;

// A file being written and whether its descriptor is in direct mode.
struct WriteTarget {
  int fd = -1;
  bool direct = false;
};

// Puts the descriptor in direct mode if the file system accepts it; false
// when it stays as it was.
bool enter_direct(WriteTarget& target);

// Writes all of `data` at `offset`; 0 or the errno of the write that failed.
// In direct mode the aligned part goes directly; the target leaves direct mode
// for an unaligned remainder, or for good when the file system refuses a
// direct write it accepted the flag for.
[[nodiscard]] int write_at(WriteTarget& target, const char* data, std::size_t size, std::uint64_t offset);

}  // namespace pellum
