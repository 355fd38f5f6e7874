// What a killed writer of this program leaves behind (a temporary copy, a
// staging folder, a partial download), found by the names it gives them and
// told from live work by the writer's lock (owner_lock.h): the start removes
// leftovers, a verification reports them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace pellum {

enum class Sweep { Report, Remove };

struct Leftover {
  std::string path;       // as text
  std::string_view kind;  // which writer makes it: "copy", "import", "update"
  std::uint64_t bytes = 0;
  bool in_use = false;  // a live process is writing it
  bool removed = false;
  std::string error;  // why it stayed although it was to be removed
};

Json to_json(const std::vector<Leftover>& leftovers);

// The bytes of the regular files at `name` under `dir_fd`, a folder counted
// with everything below it; symbolic links are neither followed nor counted.
[[nodiscard]] std::uint64_t tree_bytes(int dir_fd, const std::string& name);

// Removes `name` under `dir_fd`, a folder with everything below it, never
// following a symbolic link; 0 or the errno of the first failure.
[[nodiscard]] int remove_tree(int dir_fd, const std::string& name);

// The names in the folder open as `dir_fd` (without "." and ".."), in the
// order the file system gives them; empty when it cannot be listed.
[[nodiscard]] std::vector<std::string> folder_names(int dir_fd);

}  // namespace pellum
