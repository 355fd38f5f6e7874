// The small file and desktop commands: text preview and write, showing a file
// or folder in the file manager, the online manual, desktop notifications, and
// who is using the program.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/bridge/dispatcher.h"

namespace pellum {

// A process to start with an argument vector (never through a shell).
struct ProcessLaunch {
  std::string program;
  std::vector<std::string> args;

  bool operator==(const ProcessLaunch&) const = default;
};

// The Windows file manager selects a file when given the single argument
// "/select," immediately followed by the path (a space after the comma breaks it).
[[nodiscard]] ProcessLaunch windows_reveal_launch(std::string_view path);
// The Windows file manager opens a folder given as its one argument.
[[nodiscard]] ProcessLaunch windows_open_dir_launch(std::string_view path);

// The online manual: the product site in force + "/manual/".
[[nodiscard]] std::string manual_address();

// "file://" + the absolute path with every byte outside the unreserved set and
// "/" percent-encoded, so spaces, "#", "?" and "%" in names survive the opener.

// read_text, write_text, reveal, open_dir, open_manual, notify_chat, and os_user
// (the user's name, login and the computer's name: core/desktop/os_user.h).
void register_shell_commands(Dispatcher& dispatcher);

}  // namespace pellum
