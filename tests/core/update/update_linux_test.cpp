// Updates on Linux: only a Debian package with a digest is fetched, a package
// that does not match its digest is refused, and a checked package goes to the
// software installer. Nothing downloaded is ever executed.
#include "core/update/update_linux.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/base/sha256.h"
#include "core/update/update_check.h"
#include "core/update/update_download.h"
#include "core/update/update_install.h"
#include "support/loopback_http_server.h"
#include "support/queued_spawn.h"
#include "support/temp_dir.h"
#include "support/update_host.h"

namespace pellum {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::EventJson;
using testing::LoopbackHttpServer;
using testing::Reply;
using testing::SeenRequest;
using testing::TempDir;
using testing::UpdateHost;

// Hashes the whole text in one go. Taken over the bytes the server sends, it makes an offer that
// passes the check; over other text, one that must fail.
std::string sha256_of(std::string_view data) {
  Sha256 digest;
  digest.update(data);
  return digest.hex_digest();
}

// Sixty-four hex digits, so it has the form of a SHA-256 digest. That is enough for the tests that
// only read or compare the field and download no package to check against it.
const std::string kDigest(64, 'a');

// The first two rows fix what is kept: spaces around the address are trimmed, a missing file_name
// becomes the empty string, and capital hex digits are accepted and left as they are. The last row
// has a digest, but at the top level beside a setup.exe, and that must not be taken for a Linux
// package.
TEST(LinuxPackage, ReadFromTheVersionDocument) {
  struct Case {
    Json document;
    std::optional<LinuxPackage> expected;
  };
  const Case cases[] = {
      {{{"version", "0.2.0"},
        {"linux", {{"url", " https://s.example/p.deb "}, {"file_name", "p.deb"}, {"sha256", kDigest}}}},
       LinuxPackage{"https://s.example/p.deb", "p.deb", kDigest}},
      {{{"linux", {{"url", "https://s.example/p.deb"}, {"sha256", std::string(64, 'F')}}}},
       LinuxPackage{"https://s.example/p.deb", "", std::string(64, 'F')}},
      // The digest is what makes a package installable: without a good one there is none.
      {{{"linux", {{"url", "https://s.example/p.deb"}, {"file_name", "p.deb"}}}}, std::nullopt},
      {{{"linux", {{"url", "https://s.example/p.deb"}, {"sha256", ""}}}}, std::nullopt},
      {{{"linux", {{"url", "https://s.example/p.deb"}, {"sha256", std::string(63, 'a')}}}}, std::nullopt},
      {{{"linux", {{"url", "https://s.example/p.deb"}, {"sha256", std::string(63, 'a') + "g"}}}}, std::nullopt},
      {{{"linux", {{"sha256", kDigest}}}}, std::nullopt},
      {{{"linux", "https://s.example/p.deb"}}, std::nullopt},
      {{{"url", "https://s.example/setup.exe"}, {"sha256", kDigest}}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = read_linux_package(c.document);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.document.dump();
    if (!got) continue;
    EXPECT_EQ(got->url, c.expected->url);
    EXPECT_EQ(got->file_name, c.expected->file_name);
    EXPECT_EQ(got->sha256, c.expected->sha256);
  }
  // The check keeps the section with the rest of what it found.
  auto info = read_version_document(
      {{"version", "0.2.0"}, {"linux", {{"url", "https://s.example/p.deb"}, {"sha256", kDigest}}}}, "https://s.example");
  ASSERT_TRUE(info);
  ASSERT_TRUE(info->linux_package);
  EXPECT_EQ(info->linux_package->url, "https://s.example/p.deb");
}

// The rows show the order in which a name is chosen: the offered file_name, then the last part of
// the address without its query, then a name built from the version. With setup.exe in both places
// neither is a .deb, so version 0.2.0 gives pellum-lab_0.2.0_amd64.deb.
TEST(LinuxPackage, DownloadTargetNames) {
  UpdateConfig config;
  config.site = "https://s.example";
  struct Case {
    std::string url, file_name;
    std::optional<std::string> expected;  // file name; nothing: not fetched
  };
  const Case cases[] = {
      {"https://s.example/d/pellum-lab_0.2.0_amd64.deb", "", "pellum-lab_0.2.0_amd64.deb"},
      {"https://s.example/d/x.deb", "pellum-lab_0.2.0_amd64.deb", "pellum-lab_0.2.0_amd64.deb"},
      {"https://s.example/d/x.deb?token=1", "", "x.deb"},
      // A name that would leave the download folder, or that is no package, is not used.
      {"https://s.example/d/x.deb", "../../.bashrc", "x.deb"},
      {"https://s.example/d/x.deb", "a/b.deb", "x.deb"},
      {"https://s.example/d/setup.exe", "setup.exe", "pellum-lab_0.2.0_amd64.deb"},
      {"https://s.example/d/", "", "pellum-lab_0.2.0_amd64.deb"},
      // Only an address the client may fetch.
      {"http://s.example/d/x.deb", "", std::nullopt},
      {"/d/x.deb", "", std::nullopt},
  };
  for (const auto& c : cases) {
    UpdateInfo info{"0.2.0", "", "", "", LinuxPackage{c.url, c.file_name, kDigest}};
    const auto target = linux_download_target(info, config);
    ASSERT_EQ(target.has_value(), c.expected.has_value()) << c.url << " " << c.file_name;
    if (!target) continue;
    EXPECT_EQ(target->file_name, *c.expected) << c.url << " " << c.file_name;
    // The address keeps its query although the name loses it: x.deb?token=1 stays whole in the
    // target, while the file is called x.deb.
    EXPECT_EQ(target->address, c.url);
    EXPECT_EQ(target->sha256, kDigest);
  }
  // The address ends in a slash and file_name is empty, so the name would have to come from the
  // version. A version of ../../x would lead out of the folder, which leaves the fixed name.
  UpdateInfo traversal{"../../x", "", "", "", LinuxPackage{"https://s.example/", "", kDigest}};
  EXPECT_EQ(linux_download_target(traversal, config)->file_name, "pellum-lab-update.deb");
  // A top-level address and digest do not make a Linux target, even when the address ends in .deb.
  EXPECT_FALSE(linux_download_target(UpdateInfo{"0.2.0", "", "https://s.example/a.deb", kDigest, std::nullopt}, config));
}

// Serves one reply from a local server and holds the configuration, host and update state that the
// download and install steps share. Members are built in the order they are declared: package_
// before reply_, which is made from it, and both before server_, whose handler reads reply_. On
// destruction server_ goes before them.
class LinuxUpdate : public ::testing::Test {
 protected:
  // The handler looks at reply_ when a request comes in, so a test can change the answer after the
  // server has started, as OfferNamesTheHandOff does in its loop.
  LinuxUpdate() : server_([this](const SeenRequest&) { return reply_; }) {
    config_ = testing::update_test_config(server_.origin(), tmp_.path());
    config_.handoff = HandoffKind::PackageInstaller;
  }

  // The version document of a Linux release; sha256 empty: a section without one.
  void offer(const std::string& sha256) {
    // The top-level setup.exe is in each offer, so a test can tell that it is not fetched in place
    // of a Linux package.
    Json document = {{"version", "0.2.0"}, {"url", server_.origin() + "/setup.exe"}};
    if (!sha256.empty())
      document["linux"] = {{"url", server_.origin() + "/d/pellum-lab_0.2.0_amd64.deb"}, {"sha256", sha256}};
    auto info = read_version_document(document, server_.origin());
    // A failed ASSERT leaves only this helper, not the test that called it; state_ would then get
    // no offer from here.
    ASSERT_TRUE(info);
    state_.set_info(*info);
  }
  // No file_name is offered, so the saved name is the last part of the address given in offer();
  // change the two together.
  fs::path package_path() const { return tmp_.path() / "lab-update" / "pellum-lab_0.2.0_amd64.deb"; }

  // Bytes that leave a mark if anything ever runs them.
  const std::string package_ = "#!/bin/sh\ntouch \"$(dirname \"$0\")/EXECUTED\"\n";
  Reply reply_ = Reply::text(200, package_);
  LoopbackHttpServer server_;
  TempDir tmp_;
  UpdateConfig config_;
  UpdateHost host_;
  UpdateState state_;
  testing::QueuedSpawn tasks_;
};

// The offer says what the button will do: hand over a checked package, or open the site.
TEST_F(LinuxUpdate, OfferNamesTheHandOff) {
  const Json with_package = {{"url", server_.origin() + "/d/p.deb"}, {"sha256", kDigest}};
  struct Case {
    std::string name;
    Json linux_section;
    UpdateConfig config;
    std::optional<std::string> expected;
  };
  UpdateConfig no_plain_http = config_;
  no_plain_http.plain_http_origin.clear();
  UpdateConfig windows = config_;
  windows.handoff = HandoffKind::WindowsScriptHost;
  const Case cases[] = {
      {"checked package", with_package, config_, "package"},
      {"no digest", {{"url", server_.origin() + "/d/p.deb"}}, config_, "site"},
      {"no section", nullptr, config_, "site"},
      // The check itself may reach the test site; a package address the client may not fetch is no package.
      {"address not allowed", {{"url", "http://elsewhere.example/p.deb"}, {"sha256", kDigest}}, config_, "site"},
      {"windows keeps its event", with_package, windows, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json document = {{"version", testing::newer_version()}};
    if (!c.linux_section.is_null()) document["linux"] = c.linux_section;
    reply_ = Reply::text(200, document.dump());
    UpdateHost host;
    UpdateState state;
    run_update_check(state, host, c.config, false);
    const auto events = host.event_values();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].value("state", ""), "available");
    // An absent field and an empty one read the same through value() with a default, so the row
    // without an expectation asks contains() instead.
    if (c.expected) EXPECT_EQ(events[1].value("handoff", ""), *c.expected);
    else EXPECT_FALSE(events[1].contains("handoff"));
  }
}

TEST_F(LinuxUpdate, CheckedPackageGoesToTheSoftwareInstaller) {
  offer(sha256_of(package_));
  auto downloaded = run_update_download(state_, host_, config_);
  ASSERT_TRUE(downloaded) << downloaded.error().text;
  EXPECT_EQ(state_.downloaded(), package_path().string());
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].target, "/d/pellum-lab_0.2.0_amd64.deb");

  ASSERT_TRUE(run_update_install(state_, host_, config_, tasks_.spawn()));
  EXPECT_EQ(host_.packages(), (std::vector<std::string>{package_path().string()}));
  const EventJson handed = host_.event_values().back();
  EXPECT_EQ(handed, (EventJson{{"state", "handed-over"}, {"via", "installer"},
                               {"message", std::string(kHandedToInstallerText)}}));

  // The program keeps running, nothing was run, and the package is not even executable.
  EXPECT_EQ(tasks_.pending(), 0u);
  EXPECT_EQ(host_.exit_calls(), 0);
  // The package is a shell script that would create EXECUTED in its own folder, so the absence of
  // that file shows that it did not run.
  EXPECT_FALSE(fs::exists(package_path().parent_path() / "EXECUTED"));
  struct stat info {};
  ASSERT_EQ(::stat(package_path().c_str(), &info), 0);
  // 0111 picks the execute bits of owner, group and others: a mode of 0644 gives 0, while 0744
  // would give 0100 and fail.
  EXPECT_EQ(info.st_mode & 0111, 0u);
  EXPECT_TRUE(host_.opened().empty());
}

TEST_F(LinuxUpdate, WithoutAnInstallerThePackageIsShownInTheFileManager) {
  offer(sha256_of(package_));
  ASSERT_TRUE(run_update_download(state_, host_, config_));
  host_.package_answer = PackageHandOff::FileManager;
  ASSERT_TRUE(run_update_install(state_, host_, config_, tasks_.spawn()));
  EXPECT_EQ(host_.event_values().back(), (EventJson{{"state", "handed-over"}, {"via", "file-manager"},
                                                    {"message", std::string(kRevealedPackageText)}}));

  // Neither: the launcher failure of every platform, and the site is offered.
  host_.package_answer = fail("no file manager");
  // The first hand-off left the download in state_, so the same package can be handed over again
  // without a new download.
  auto got = run_update_install(state_, host_, config_, tasks_.spawn());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, "无法启动安装程序");
  EXPECT_EQ(host_.event_values().back(),
            (EventJson{{"state", "error"}, {"message", std::string(kLauncherFailedNotice)}}));
  // One entry after two installs: only the failed one opened the site.
  EXPECT_EQ(host_.opened(), (std::vector<std::string>{server_.origin()}));
  EXPECT_EQ(host_.exit_calls(), 0);
}

TEST_F(LinuxUpdate, PackageThatDoesNotMatchItsDigestIsRefused) {
  offer(sha256_of("the genuine package"));
  auto got = run_update_download(state_, host_, config_);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, "安装包校验失败");
  EXPECT_EQ(state_.downloaded(), std::nullopt);
  EXPECT_FALSE(fs::exists(package_path()));

  // The install step goes by state_: the refused download recorded no path, so it stops with its
  // own error before the host is given anything.
  auto install = run_update_install(state_, host_, config_, tasks_.spawn());
  ASSERT_FALSE(install);
  EXPECT_EQ(install.error().text, "安装包尚未下载完成");
  EXPECT_TRUE(host_.packages().empty());
}

TEST_F(LinuxUpdate, WithoutADigestOrABrowserTheReasonIsTold) {
  offer("");
  // The download step turns to the browser when there is no package to fetch, and here that fails
  // as well; the error has to carry the address and the host's reason.
  host_.open_answer = fail("no default application for https");
  auto got = run_update_download(state_, host_, config_);
  ASSERT_FALSE(got);
  // Not "opened the download page": it was not.
  EXPECT_EQ(got.error().text, "无法在浏览器中打开 " + server_.origin() + "：no default application for https");
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(LinuxUpdate, WithoutADigestOnlyTheSiteIsOffered) {
  offer("");
  auto got = run_update_download(state_, host_, config_);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, std::string(kNoCheckedPackageText));
  EXPECT_TRUE(server_.requests().empty()) << "the Windows installer must not be fetched either";
  EXPECT_EQ(host_.opened(), (std::vector<std::string>{server_.origin()}));
  EXPECT_EQ(state_.downloaded(), std::nullopt);
  EXPECT_FALSE(fs::exists(tmp_.path() / "lab-update" / "setup.exe"));
}

}  // namespace
}  // namespace pellum
