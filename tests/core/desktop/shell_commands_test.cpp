/*
 * Tests the desktop shell commands through the dispatcher, against a fake host that records what
 * it was asked to reveal, open or notify and returns preset answers. The ShellCommands fixture
 * registers the commands for each test, and its call() sends one by name and demands the reply
 * before it returns. To test a failure, a test overwrites one of the host's answers and calls
 * again on the same fixture, so earlier records are still in the host unless cleared. The helpers
 * for Explorer arguments, file URIs and the shown user name are plain functions, tested without
 * the fixture.
 */
#include "core/desktop/shell_commands.h"

#include <glib.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/base/uri_text.h"
#include "core/desktop/os_user.h"
#include "core/bridge/dispatcher.h"
#include "support/fake_host.h"
#include "support/temp_dir.h"

namespace pellum {
namespace {
namespace fs = std::filesystem;

class ShellCommands : public ::testing::Test {
 protected:
  // The spawn function runs its task at once and counts it, so a command registered as a task by
  // mistake still replies here and is caught by the count.
  ShellCommands() : dispatcher_(host_, [this](std::function<void()> task) {
    ++spawned_;
    task();
  }) {
    register_shell_commands(dispatcher_);
  }

  // Main-thread commands must reply before call() returns and never go through spawn.
  Result<Json> call(std::string_view name, const Json& args) {
    std::optional<Result<Json>> reply;
    // The callback refers to the local reply, which is gone once call() returns; this is why only
    // synchronous commands can be tested this way.
    dispatcher_.call(name, args, [&](Result<Json> r) { reply = std::move(r); });
    EXPECT_TRUE(reply.has_value()) << name << " did not reply synchronously";
    EXPECT_EQ(spawned_, 0) << name << " ran as a task";
    // EXPECT_TRUE does not end the function, so a missing reply becomes an error here instead of a
    // read of an empty optional.
    if (!reply) return fail("no reply");
    return *reply;
  }

  // Members are built in this order: dispatcher_ receives host_ and a lambda that counts in
  // spawned_, so both come before it, and dir_ refers into temp_, so it comes after.
  testing::FakeHost host_;
  int spawned_ = 0;
  Dispatcher dispatcher_;
  testing::TempDir temp_;
  const fs::path& dir_ = temp_.path();
};

TEST(WindowsLaunch, FileManagerArgumentsAreOneArgumentEach) {
  // The switch and the path form one argument, and the space in the path gets no quotes at this
  // level.
  EXPECT_EQ(windows_reveal_launch(R"(C:\Lab\a b\x.csv)"),
            (ProcessLaunch{"explorer.exe", {R"(/select,C:\Lab\a b\x.csv)"}}));
  EXPECT_EQ(windows_reveal_launch(R"(D:\数据\"q".tif)"),
            (ProcessLaunch{"explorer.exe", {R"(/select,D:\数据\"q".tif)"}}));
  EXPECT_EQ(windows_open_dir_launch(R"(C:\Lab\a b)"), (ProcessLaunch{"explorer.exe", {R"(C:\Lab\a b)"}}));
}

TEST(FileUri, EscapesEverythingThatIsNotPlainPathText) {
  struct Case {
    std::string path;
    std::string uri;
  };
  // Escaping works on UTF-8 bytes: "数据" is two characters of three bytes each and so becomes six
  // %XX groups. The slash and ~ _ - . stay as they are.
  const std::vector<Case> cases = {
      {"/home/lab/data", "file:///home/lab/data"},
      {"/tmp/a b/x#1?%.csv", "file:///tmp/a%20b/x%231%3F%25.csv"},
      {"/数据", "file:///%E6%95%B0%E6%8D%AE"},
      {"/a~b_c-d.e", "file:///a~b_c-d.e"},
  };
  for (const auto& c : cases) EXPECT_EQ(file_uri(c.path), c.uri) << c.path;
}

TEST_F(ShellCommands, AllSevenAreRegistered) {
  for (const char* name : {"read_text", "write_text", "reveal", "open_dir", "open_manual", "notify_chat", "os_user"})
    EXPECT_TRUE(dispatcher_.has(name)) << name;
}

TEST(OsUserName, TheRealNameElseTheLogin) {
  struct Case {
    const char* real;
    const char* shown;
  };
  // The real name ends at the first comma, since the account field may go on with room and phone.
  // GLib reports "Unknown" when it finds no name, so that counts as none, and ",,," leaves an
  // empty name; both fall back to the login "lm".
  const Case cases[] = {
      {"Li Ming", "Li Ming"},    {"李明", "李明"},  {"Li Ming,Room 3,555-1234", "Li Ming"},
      {"  Li Ming  ", "Li Ming"}, {"Unknown", "lm"}, {"", "lm"},
      {",,,", "lm"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown_user_name(c.real, "lm"), c.shown) << c.real;
}

TEST_F(ShellCommands, OsUserAnswersTheAccountAndTheComputer) {
  auto user = call("os_user", Json::object());
  ASSERT_TRUE(user.has_value()) << user.error();
  // The expected values come from GLib at run time because the account and computer differ from
  // machine to machine.
  EXPECT_EQ(user->at("login"), Json(g_get_user_name()));
  EXPECT_EQ(user->at("host"), Json(g_get_host_name()));
  EXPECT_EQ(user->at("name"), Json(shown_user_name(g_get_real_name(), g_get_user_name())));
  EXPECT_FALSE(user->at("name").get<std::string>().empty());
}

TEST_F(ShellCommands, WriteThenReadThroughTheDispatcher) {
  // This folder does not exist yet, so write_text has to create its root.
  const fs::path root = dir_ / "new";
  auto written = call("write_text", {{"root", root.string()}, {"name", "r.txt"}, {"content", "样品,Ct\n"}});
  ASSERT_TRUE(written.has_value()) << written.error().text;
  EXPECT_EQ(*written, Json((root / "r.txt").string()));

  // An argument the command does not know is ignored, not refused.
  auto read = call("read_text", {{"path", (root / "r.txt").string()}, {"unrelated", 1}});
  ASSERT_TRUE(read.has_value()) << read.error().text;
  EXPECT_EQ(*read, Json("样品,Ct\n"));
}

TEST_F(ShellCommands, FileFailuresAreBareTexts) {
  auto missing = call("read_text", {{"path", (dir_ / "nope.csv").string()}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text, "No such file or directory (os error 2)");

  // The name would climb out of root, so nothing may appear in the parent folder either.
  auto refused = call("write_text", {{"root", dir_.string()}, {"name", "../x.txt"}, {"content", "x"}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, "文件名不能包含“..”：../x.txt");
  EXPECT_FALSE(fs::exists(dir_.parent_path() / "x.txt"));

  auto no_content = call("write_text", {{"root", dir_.string()}, {"name", "x.txt"}});
  ASSERT_FALSE(no_content.has_value());
  // The missing argument has to be noticed before the file is opened, or an empty x.txt would be
  // left behind.
  EXPECT_EQ(no_content.error().text,
            "invalid args `content` for command `write_text`: command write_text missing required key content");
  EXPECT_FALSE(fs::exists(dir_ / "x.txt"));
}

TEST_F(ShellCommands, RevealHandsOverAnAbsolutePathAndNamesWhatFailed) {
  auto absolute = call("reveal", {{"path", "/tmp/a b/x.csv"}});
  ASSERT_TRUE(absolute.has_value()) << absolute.error().text;
  EXPECT_EQ(*absolute, Json(nullptr));
  // A relative path is resolved against the current folder before it reaches the host.
  auto relative = call("reveal", {{"path", "x.csv"}});
  ASSERT_TRUE(relative.has_value());
  // A path the system cannot take names nothing to show.
  auto nul = call("reveal", {{"path", std::string("/tmp/a\0b", 8)}});
  // The explicit length 8 keeps the NUL inside the string; a plain literal would stop at "/tmp/a".
  // The call succeeds, yet the list below holds two paths only, so the host was not asked.
  ASSERT_TRUE(nul.has_value());
  EXPECT_EQ(host_.revealed, (std::vector<std::string>{"/tmp/a b/x.csv", (fs::current_path() / "x.csv").string()}));

  host_.reveal_answer = fail("no file manager");
  auto refused = call("reveal", {{"path", "/tmp/a b/x.csv"}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, "无法在文件管理器中显示 /tmp/a b/x.csv：no file manager");
}

TEST_F(ShellCommands, OpenDirOpensAFolderAndNamesWhatFailed) {
  fs::create_directory(dir_ / "a b");
  // A real file is needed, because the command tells a file from a folder by looking at the disk.
  std::ofstream(dir_ / "a b" / "run.sh") << "#!/bin/sh\n";
  const std::string folder_uri = file_uri((dir_ / "a b").string());
  struct Case {
    const char* what;
    fs::path path;
    std::string uri;
  };
  const std::vector<Case> cases = {
      {"folder", dir_ / "a b", folder_uri},
      // Opening the file itself would hand it to its default program.
      {"file is shown through its folder", dir_ / "a b" / "run.sh", folder_uri},
      {"missing path is passed on", dir_ / "gone", file_uri((dir_ / "gone").string())},
  };
  for (const auto& c : cases) {
    // The host appends to this list, so each case starts from an empty one.
    host_.opened.clear();
    auto answer = call("open_dir", {{"path", c.path.string()}});
    ASSERT_TRUE(answer.has_value()) << c.what;
    EXPECT_EQ(*answer, Json(nullptr)) << c.what;
    EXPECT_EQ(host_.opened, std::vector<std::string>{c.uri}) << c.what;
  }

  host_.open_answer = fail("no handler");
  auto refused = call("open_dir", {{"path", (dir_ / "a b" / "run.sh").string()}});
  ASSERT_FALSE(refused.has_value());
  // The message names the folder that was to be opened, not the file that was passed in.
  EXPECT_EQ(refused.error().text, "无法打开文件夹 " + (dir_ / "a b").string() + "：no handler");
}

TEST_F(ShellCommands, OpenManualOpensTheManualOfTheProductSite) {
#ifdef PELLUM_AUTOMATION
  ::setenv("PELLUM_PRODUCT_SITE", "http://127.0.0.1:8123/", 1);
  // The site already ends in a slash, and the joined address must not contain two.
  const std::string expected = "http://127.0.0.1:8123/manual/";
#else
  const std::string expected = "https://www.pellumlab.com/manual/";
#endif
  auto opened = call("open_manual", Json::object());
  ASSERT_TRUE(opened.has_value()) << opened.error().text;
  EXPECT_EQ(*opened, Json(nullptr));
  EXPECT_EQ(host_.opened, std::vector<std::string>{expected});

  host_.open_answer = fail("Operation not supported");
  auto failed = call("open_manual", Json::object());
  ASSERT_FALSE(failed.has_value());
  // The host's text comes back unchanged, without the prefix that open_dir puts before it.
  EXPECT_EQ(failed.error().text, "Operation not supported");
#ifdef PELLUM_AUTOMATION
  ::unsetenv("PELLUM_PRODUCT_SITE");
#endif
}

TEST_F(ShellCommands, NotifyChatShowsTitleAndBodyAndPassesFailuresOn) {
  auto shown = call("notify_chat", {{"title", "Pellum Lab"}, {"body", "您好 <b>&"}});
  ASSERT_TRUE(shown.has_value()) << shown.error().text;
  EXPECT_EQ(*shown, Json(nullptr));
  ASSERT_EQ(host_.notifications.size(), 1u);
  // Markup characters reach the host as they are; the command does not escape them.
  EXPECT_EQ(host_.notifications[0], (std::pair<std::string, std::string>{"Pellum Lab", "您好 <b>&"}));

  host_.notify_answer = fail("Notifications are disabled");
  auto failed = call("notify_chat", {{"title", "Pellum Lab"}, {"body", "x"}});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text, "Notifications are disabled");

  auto bad = call("notify_chat", {{"title", 7}, {"body", "x"}});
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().text.starts_with("invalid args `title` for command `notify_chat`: ")) << bad.error().text;
  // Two, not three: the host recorded the first call and the one it failed, while the call with a
  // number as title was refused before reaching it.
  EXPECT_EQ(host_.notifications.size(), 2u);
}

}  // namespace
}  // namespace pellum
