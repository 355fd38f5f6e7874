/*
 * Writes a buffer at a given offset with pwrite, directly while the offset and buffer address are
 * multiples of kDirectAlign, and through the page cache once O_DIRECT has been cleared.
 */
#include "core/archive/direct_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace pellum {

namespace {

int leave_direct(WriteTarget& target) {
  target.direct = false;
  const int flags = ::fcntl(target.fd, F_GETFL);
  if (flags < 0 || ::fcntl(target.fd, F_SETFL, flags & ~O_DIRECT) != 0) return errno;
  return 0;
}

}  // namespace

bool enter_direct(WriteTarget& target) {
  const int flags = ::fcntl(target.fd, F_GETFL);
  target.direct = flags >= 0 && ::fcntl(target.fd, F_SETFL, flags | O_DIRECT) == 0;
  return target.direct;
}

int write_at(WriteTarget& target, const char* data, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    std::size_t piece = size;
    if (target.direct) {
      const bool aligned = offset % kDirectAlign == 0 && reinterpret_cast<std::uintptr_t>(data) % kDirectAlign == 0;
      // With 10000 aligned bytes this piece is 8192; the remaining 1808 are too short for a direct
      // write, so the next round leaves direct mode first.
      if (aligned && size >= kDirectAlign) piece = size - size % kDirectAlign;
      else if (const int error = leave_direct(target); error) return error;
    }
    const ssize_t put = ::pwrite(target.fd, data, piece, static_cast<off_t>(offset));
    if (put < 0) {
      if (errno == EINTR) continue;
      // Some file systems take the flag but refuse the writes.
      if (errno == EINVAL && target.direct) {
        if (const int error = leave_direct(target); error) return error;
        continue;
      }
      return errno;
    }
    // A short write just advances all three; if it stops off a 4096 boundary, the next round's
    // alignment test ends direct mode.
    data += put;
    size -= static_cast<std::size_t>(put);
    offset += static_cast<std::uint64_t>(put);
  }
  return 0;
}

}  // namespace pellum
