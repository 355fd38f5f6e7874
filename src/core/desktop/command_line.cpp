/*
 * Reads the options in one pass and builds the texts for --version and --help; nothing is printed
 * here, the caller acts on the returned action. A print option returns at once, whatever stood
 * before it, while an option not understood is only noted until the end. So "--foo --help" gives
 * PrintHelp, and "--foo --bar" gives Refuse with "--foo".
 */
#include "core/desktop/command_line.h"

#include "core/desktop/app_identity.h"

namespace pellum {

CommandLine read_command_line(const std::vector<std::string>& args, bool automation_build) {
  CommandLine line;
  for (const auto& arg : args) {
    // Printing needs nothing else from the line, and ignores what it does not know.
    if (arg == "--version")
      return CommandLine{.action = CommandLine::Action::PrintVersion, .automation = false, .refused = {}};
    if (arg == "--help")
      return CommandLine{.action = CommandLine::Action::PrintHelp, .automation = false, .refused = {}};
    // Outside a test build this does not match, and the option is refused like an unknown one.
    if (automation_build && arg == "--automation") {
      line.automation = true;
      continue;
    }
    if (line.refused.empty()) line.refused = arg;
  }
  if (!line.refused.empty()) line.action = CommandLine::Action::Refuse;
  return line;
}

std::string version_text() { return std::string(kExecutableName) + " " + std::string(kVersion) + "\n"; }

std::string help_text(bool automation_build) {
  std::string text = "Usage: " + std::string(kExecutableName) + " [OPTION]\n";
  text += std::string(kProductName) + ": lab records with automatic archiving of experiment data files.\n\n";
  text += "  --help        show this help and exit\n";
  text += "  --version     show the version and exit\n";
  if (automation_build) text += "  --automation  let WebKitWebDriver drive the window (test builds only)\n";
  text += "\nEverything else is chosen inside the program (data folder, language, theme).\n";
  return text;
}

}  // namespace pellum
