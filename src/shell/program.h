// Process-level helpers shared by the program and the command harness.
#pragma once

#include <string_view>

namespace pellum {

// "error while running Pellum Lab: <description>", then an abnormal end.
[[noreturn]] void fatal_startup_error(std::string_view description);

// Ends the process at once with this code (workers may still be running).
[[noreturn]] void end_process(int code);

}  // namespace pellum
