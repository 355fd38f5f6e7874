// The program's own modules: shared objects installed with it (under its
// private library folder) that the program opens when a feature is first
// used, so that the heavy libraries they link are not mapped at every start.
// Each module exports one extern "C" function returning a pointer to its table;
// the table starts with its size and an interface number, which the caller
// checks before calling anything in it.
#pragma once

#include <string>
#include <vector>

#include "core/base/result.h"

namespace pellum {

// Where the module file `file_name` is, most likely first: under the installed
// program's private module folder, reached from the folder of the running
// executable, then in that folder itself (the build tree). Fixed when the
// program is built; nothing from the environment.
[[nodiscard]] Result<std::vector<std::string>> program_module_paths(const std::string& file_name);

// The first of `paths` that exists; `what` names the module in the failure text.
[[nodiscard]] Result<std::string> find_program_module(const std::vector<std::string>& paths, const std::string& what);

// Where a module's entry is once it is opened; none of its code has run yet.
struct ProgramModuleEntry {
  std::string path;
  void* address = nullptr;
};

// Opens the first of `paths` that exists and finds its function `entry`.
// `what` names the module in the failure texts. A module once opened stays for
// the life of the process.
[[nodiscard]] Result<ProgramModuleEntry> find_program_module_entry(const std::vector<std::string>& paths,
                                                                   const char* entry, const std::string& what);

// Opens the module as find_program_module_entry does and returns what its
// function `entry`, of type `const Table* ()`, returns (null counts as a
// failure). The function is called through that type, its own: a call
// through any other type is undefined.
template <class Table>
[[nodiscard]] Result<const Table*> open_program_module(const std::vector<std::string>& paths, const char* entry,
                                                       const std::string& what) {
  auto found = find_program_module_entry(paths, entry, what);
  if (!found) return fail(found.error());
  const auto function = reinterpret_cast<const Table* (*)()>(found->address);
  const Table* table = function();
  if (table == nullptr) return fail(what + " " + found->path + " 没有给出函数表");
  return table;
}

}  // namespace pellum
