// The program's options: what each command line asks for, in shipped and test builds.
#include "core/desktop/command_line.h"

#include <gtest/gtest.h>

namespace pellum {
namespace {

using Action = CommandLine::Action;

TEST(CommandLine, OptionsInShippedAndTestBuilds) {
  struct Case {
    std::vector<std::string> args;
    bool automation_build;
    Action action;
    bool automation;
    std::string refused;
  };
  const Case cases[] = {
      {{}, false, Action::Run, false, ""},
      {{"--version"}, false, Action::PrintVersion, false, ""},
      {{"--help"}, false, Action::PrintHelp, false, ""},
      // The first of the two printing options wins, whatever follows it.
      {{"--help", "--version"}, false, Action::PrintHelp, false, ""},
      {{"--bogus", "--version"}, false, Action::PrintVersion, false, ""},
      // The shipped program does not know the WebDriver seam.
      {{"--automation"}, false, Action::Refuse, false, "--automation"},
      {{"--automation"}, true, Action::Run, true, ""},
      {{"--automation", "--version"}, true, Action::PrintVersion, false, ""},
      {{"-v"}, false, Action::Refuse, false, "-v"},
      {{"/tmp/a file.png", "--x"}, true, Action::Refuse, false, "/tmp/a file.png"},
      {{"--version=2"}, false, Action::Refuse, false, "--version=2"},
  };
  for (const auto& c : cases) {
    const CommandLine line = read_command_line(c.args, c.automation_build);
    const std::string where = ::testing::PrintToString(c.args) + (c.automation_build ? " (test build)" : "");
    EXPECT_EQ(line.action, c.action) << where;
    EXPECT_EQ(line.automation, c.automation) << where;
    EXPECT_EQ(line.refused, c.refused) << where;
  }
}

TEST(CommandLine, Texts) {
  EXPECT_EQ(version_text(), std::string("pellum-lab ") + PELLUM_PROJECT_VERSION + "\n");
  EXPECT_NE(help_text(false).find("--version"), std::string::npos);
  EXPECT_EQ(help_text(false).find("--automation"), std::string::npos);
  EXPECT_NE(help_text(true).find("--automation"), std::string::npos);
}

}  // namespace
}  // namespace pellum
