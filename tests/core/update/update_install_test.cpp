#include "core/update/update_install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/base/uri_text.h"
#include "core/bridge/dispatcher.h"
#include "core/update/update_commands.h"
#include "support/queued_spawn.h"
#include "support/temp_dir.h"
#include "support/update_host.h"

namespace pellum {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;
using testing::EventJson;
using testing::UpdateHost;

std::vector<std::string> split_crlf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2)
    lines.push_back(text.substr(start, at - start));
  lines.push_back(text.substr(start));
  return lines;
}

TEST(InstallScript, FourLinesForTheExamplePaths) {
  const std::string script = install_script("C:\\T\\a.exe", "C:\\P", "C:\\P\\app.exe");
  EXPECT_EQ(split_crlf(script),
            (std::vector<std::string>{
                "Start-Sleep -Seconds 2",
                "$p = Start-Process -FilePath \"C:\\T\\a.exe\" -ArgumentList '/S','/D=C:\\P' -PassThru",
                "$p.WaitForExit()",
                "Start-Process -FilePath \"C:\\P\\app.exe\"",
            }));
  EXPECT_FALSE(script.ends_with("\n"));

  // UTF-16LE, then Base64 (worked out independently of this code).
  const std::string encoded = utf16le_base64(script);
  EXPECT_EQ(encoded,
            "UwB0AGEAcgB0AC0AUwBsAGUAZQBwACAALQBTAGUAYwBvAG4AZABzACAAMgANAAoAJABwACAAPQAgAFMAdABhAHIAdAAtAFAAcgBv"
            "AGMAZQBzAHMAIAAtAEYAaQBsAGUAUABhAHQAaAAgACIAQwA6AFwAVABcAGEALgBlAHgAZQAiACAALQBBAHIAZwB1AG0AZQBuAHQA"
            "TABpAHMAdAAgACcALwBTACcALAAnAC8ARAA9AEMAOgBcAFAAJwAgAC0AUABhAHMAcwBUAGgAcgB1AA0ACgAkAHAALgBXAGEAaQB0"
            "AEYAbwByAEUAeABpAHQAKAApAA0ACgBTAHQAYQByAHQALQBQAHIAbwBjAGUAcwBzACAALQBGAGkAbABlAFAAYQB0AGgAIAAiAEMA"
            "OgBcAFAAXABhAHAAcAAuAGUAeABlACIA");
  EXPECT_EQ(script_host_launcher(encoded),
            "CreateObject(\"WScript.Shell\").Run \"powershell.exe -NoProfile -NonInteractive -ExecutionPolicy Bypass "
            "-EncodedCommand " + encoded + "\", 0, False\r\n");
}

TEST(InstallScript, Utf16Base64) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"a", "YQA="},
      {"ab", "YQBiAA=="},
      {"abc", "YQBiAGMA"},
      {"程序😀", "C3qPXj3YAN4="},  // the emoji becomes a surrogate pair
      {"a\xff" "b", "YQD9/2IA"},    // an ill-formed byte becomes U+FFFD
  };
  for (const auto& [text, base64] : cases) EXPECT_EQ(utf16le_base64(text), base64) << text;
}

TEST(InstallScript, HostilePathsStayInsideTheirQuotes) {
  struct Case {
    std::string installer, dir, program;
    std::string line2, line4;
  };
  const std::vector<Case> cases = {
      {"C:\\T\\a.exe", "C:\\it's", "C:\\it's\\app.exe",
       "$p = Start-Process -FilePath \"C:\\T\\a.exe\" -ArgumentList '/S','/D=C:\\it''s' -PassThru",
       "Start-Process -FilePath \"C:\\it's\\app.exe\""},
      {"C:\\T\\a.exe", "C:\\x';calc;'", "C:\\x\\app.exe",
       "$p = Start-Process -FilePath \"C:\\T\\a.exe\" -ArgumentList '/S','/D=C:\\x'';calc;''' -PassThru",
       "Start-Process -FilePath \"C:\\x\\app.exe\""},
      // PowerShell also ends strings at typographic quotes.
      {"C:\\T\\a.exe", "C:\\it\u2019s", "C:\\\u201cP\u201d\\app.exe",
       "$p = Start-Process -FilePath \"C:\\T\\a.exe\" -ArgumentList '/S','/D=C:\\it\u2019\u2019s' -PassThru",
       "Start-Process -FilePath \"C:\\`\u201cP`\u201d\\app.exe\""},
      {"C:\\T\\a\"$(calc)`.exe", "C:\\P", "C:\\P\\$env:x.exe",
       "$p = Start-Process -FilePath \"C:\\T\\a`\"`$(calc)``.exe\" -ArgumentList '/S','/D=C:\\P' -PassThru",
       "Start-Process -FilePath \"C:\\P\\`$env:x.exe\""},
  };
  for (const auto& c : cases) {
    const auto lines = split_crlf(install_script(c.installer, c.dir, c.program));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], c.line2);
    EXPECT_EQ(lines[3], c.line4);
  }
}

TEST(InstallScript, FileUriOfTheLauncher) {
  EXPECT_EQ(file_uri("/tmp/a b/lab-update-run.vbs"), "file:///tmp/a%20b/lab-update-run.vbs");
  EXPECT_EQ(file_uri("/t/临"), "file:///t/%E4%B8%B4");
}

class UpdateInstall : public ::testing::Test {
 protected:
  UpdateInstall() : config_(testing::update_test_config("http://127.0.0.1:9", tmp_.path())) {
    config_.site = "https://site.example";
    config_.plain_http_origin.clear();
  }

  std::string downloaded_installer(const std::string& content = "MZ") {
    const std::string path = tmp_.write("lab-update/setup.exe", content);
    state_.set_downloaded(path);
    return path;
  }

  // `site_failure`: why the download page could not be opened either, told as a notice.
  void expect_launcher_failure(const std::string& site_failure = "") {
    std::vector<EventJson> expected{{{"state", "error"}, {"message", std::string(kLauncherFailedNotice)}}};
    if (!site_failure.empty()) expected.push_back({{"notice", "无法在浏览器中打开 https://site.example：" + site_failure}});
    EXPECT_EQ(host_.event_values(), expected);
    ASSERT_FALSE(host_.opened().empty());
    EXPECT_EQ(host_.opened().back(), "https://site.example");
    EXPECT_EQ(tasks_.pending(), 0u) << "the program keeps running";
    EXPECT_EQ(host_.exit_calls(), 0);
  }

  TempDir tmp_;
  UpdateConfig config_;
  UpdateHost host_;
  UpdateState state_;
  testing::QueuedSpawn tasks_;
};

TEST_F(UpdateInstall, NeedsACompletedDownloadThatStillExists) {
  auto got = run_update_install(state_, host_, config_, tasks_.spawn());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, "安装包尚未下载完成");

  state_.set_downloaded((tmp_.path() / "lab-update" / "gone.exe").string());
  got = run_update_install(state_, host_, config_, tasks_.spawn());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, "安装包已不存在，请重新下载");

  EXPECT_TRUE(host_.events().empty());
  EXPECT_TRUE(host_.opened().empty());
  EXPECT_EQ(host_.exit_calls(), 0);
}

TEST_F(UpdateInstall, ScriptHostLauncherIsWrittenAndOpenedThenTheProgramEnds) {
  config_.handoff = HandoffKind::WindowsScriptHost;
  config_.program_path = tmp_.path() / "Pellum Lab" / "app.exe";
  const std::string installer = downloaded_installer();
  tmp_.write("lab-update-run.vbs", "an older launcher");

  const auto started = UpdateHost::Clock::now();
  ASSERT_TRUE(run_update_install(state_, host_, config_, tasks_.spawn()));

  const fs::path launcher = tmp_.path() / "lab-update-run.vbs";
  const std::string script = install_script(installer, (tmp_.path() / "Pellum Lab").string(), config_.program_path.string());
  EXPECT_EQ(testing::read_all(launcher), script_host_launcher(utf16le_base64(script)));
  EXPECT_EQ(host_.opened(), (std::vector<std::string>{file_uri(launcher.string())}));
  EXPECT_EQ(host_.event_values(), (std::vector<EventJson>{{{"state", "installing"}}}));

  // The program ends from the one task handed off, after the delay, once.
  EXPECT_EQ(host_.exit_calls(), 0);
  ASSERT_EQ(tasks_.pending(), 1u);
  tasks_.run_all();
  auto exit = host_.wait_for_exit(0ms);
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->first, 0);
  EXPECT_GE(exit->second - started, 500ms);
  EXPECT_GE(exit->second, host_.events().front().at);
  EXPECT_EQ(host_.exit_calls(), 1);
}

TEST_F(UpdateInstall, OpenerFailureReportsAndOpensTheSite) {
  config_.handoff = HandoffKind::WindowsScriptHost;
  downloaded_installer();
  host_.open_answer = fail("no handler for .vbs");
  auto got = run_update_install(state_, host_, config_, tasks_.spawn());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, "无法启动安装程序");
  // Without any opener the download page cannot be opened either, and the user hears so.
  expect_launcher_failure("no handler for .vbs");
}

TEST_F(UpdateInstall, UnwritableLauncherReportsAndOpensTheSite) {
  downloaded_installer();
  config_.handoff = HandoffKind::WindowsScriptHost;
  // Something that is not ours to replace sits where the launcher goes.
  tmp_.write("lab-update-run.vbs/keep", "x");
  auto got = run_update_install(state_, host_, config_, tasks_.spawn());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, "无法启动安装程序");
  expect_launcher_failure();
  EXPECT_TRUE(fs::exists(tmp_.path() / "lab-update-run.vbs" / "keep"));
}

TEST(UpdateCommands, RegisteredAsTasksOnTheSharedState) {
  UpdateHost host;
  int spawned = 0;
  Dispatcher dispatcher(host, [&](std::function<void()> task) {
    ++spawned;
    task();
  });
  UpdateState state;
  register_update_commands(dispatcher, state);

  std::vector<std::pair<std::string, std::string>> replies;
  for (const char* name : {"update_download", "update_install"})
    dispatcher.call(name, Json::object(), [&, name](Result<Json> r) {
      replies.emplace_back(name, r ? r->dump() : r.error().text);
    });
  EXPECT_EQ(spawned, 2);
  EXPECT_EQ(replies, (std::vector<std::pair<std::string, std::string>>{
                         {"update_download", "没有可用的更新信息，请重新检测"},
                         {"update_install", "安装包尚未下载完成"}}));
}

}  // namespace
}  // namespace pellum
