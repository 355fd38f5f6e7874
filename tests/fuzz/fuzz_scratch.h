// A folder of the fuzz process's own for the files a target writes, removed
// when the process ends. On a memory file system where there is one: every
// input is written and read back, and a disk would make that the cost.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace pellum::fuzzing {

inline const std::filesystem::path& scratch_folder() {
  // Never destroyed, so that it is still there for the removal at exit.
  static const std::filesystem::path* const folder = [] {
    std::error_code ec;
    std::filesystem::path parent = "/dev/shm";
    if (::access(parent.c_str(), W_OK) != 0) parent = std::filesystem::temp_directory_path(ec);
    std::string pattern = (parent / "pellum-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return new std::filesystem::path(pattern);
  }();
  static const bool removed_at_exit = std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(*folder, ignored);
  }) == 0;
  (void)removed_at_exit;
  return *folder;
}

// Replaces `file` (and makes its folders) with exactly `bytes`.
inline void put_file(const std::filesystem::path& file, std::string_view bytes) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) std::abort();
}

}  // namespace pellum::fuzzing
