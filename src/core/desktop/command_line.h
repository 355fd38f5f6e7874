// The program's command line: "--version" and "--help" print and exit; test
// builds also take "--automation" (WebKitWebDriver starts the program with it).
#pragma once

#include <string>
#include <vector>

namespace pellum {

struct CommandLine {
  enum class Action { Run, PrintVersion, PrintHelp, Refuse };
  Action action = Action::Run;
  bool automation = false;
  std::string refused;  // the first option not understood (Refuse)
};

// `args` without the program name. `automation_build` says whether
// "--automation" is understood. The first of "--version"/"--help" wins.
[[nodiscard]] CommandLine read_command_line(const std::vector<std::string>& args, bool automation_build);

// "pellum-lab 0.1.19\n"
[[nodiscard]] std::string version_text();

// Usage lines for --help; names "--automation" only in a build that takes it.
[[nodiscard]] std::string help_text(bool automation_build);

}  // namespace pellum
