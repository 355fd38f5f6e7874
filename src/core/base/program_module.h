// The program's own modules: shared objects installed with it (under its
// private library folder) that the program opens when a feature is first
// used, so that the heavy libraries they link are not mapped at every start.
// Each module exports one extern "C" function returning a table of functions;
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

// Opens the first of `paths` that exists and returns what its function
// `entry` returns (null counts as a failure). `what` names the module in the
// failure texts. A module once opened stays for the life of the process.
[[nodiscard]] Result<const void*> open_program_module(const std::vector<std::string>& paths, const char* entry,
                                                      const std::string& what);

}  // namespace pellum
