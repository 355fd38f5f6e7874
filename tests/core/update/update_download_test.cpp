#include "core/update/update_download.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/base/user_dirs.h"
#include "core/update/update_config.h"
#include "core/update/update_digest.h"
#include "support/loopback_http_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/update_host.h"

namespace pellum {
namespace {

namespace fs = std::filesystem;
using testing::LoopbackHttpServer;
using testing::Reply;
using testing::SeenRequest;
using testing::TempDir;
using testing::EventJson;
using testing::UpdateHost;

std::string sha256_of(std::string_view data) {
  Sha256 digest;
  digest.update(data);
  return digest.hex_digest();
}

class UpdateDownload : public ::testing::Test {
 protected:
  // Serves whatever `reply` holds at the moment for every path.
  UpdateDownload() : server_([this](const SeenRequest&) { return reply_; }) {
    config_ = testing::update_test_config(server_.origin(), tmp_.path());
  }

  void offer(std::string url, std::string sha256 = "") {
    state_.set_info(UpdateInfo{"0.2.0", "", std::move(url), std::move(sha256)});
  }
  fs::path download_dir() const { return tmp_.path() / "lab-update"; }

  Reply reply_ = Reply::text(200, "MZ installer bytes");
  LoopbackHttpServer server_;
  TempDir tmp_;
  UpdateConfig config_;
  UpdateHost host_;
  UpdateState state_;
};

TEST_F(UpdateDownload, StreamsToThePartialFileThenRenamesAndRecords) {
  reply_.pieces = {"MZ", std::string(70000, 'a'), "end"};
  offer(server_.origin() + "/files/pellum-lab_0.2.0_x64-setup.exe");

  auto ok = run_update_download(state_, host_, config_);
  ASSERT_TRUE(ok) << ok.error().text;

  const fs::path installer = download_dir() / "pellum-lab_0.2.0_x64-setup.exe";
  EXPECT_EQ(testing::read_all(installer), "MZ" + std::string(70000, 'a') + "end");
  EXPECT_FALSE(fs::exists(download_dir() / "pellum-lab_0.2.0_x64-setup.part"));
  EXPECT_EQ(state_.downloaded(), installer.string());
  std::vector<EventJson> events = host_.event_values();
  std::erase_if(events, [](const EventJson& e) { return e["state"] == "progress"; });  // timing-dependent
  EXPECT_EQ(events, (std::vector<EventJson>{{{"state", "downloading"}, {"received", 0}, {"total", 70005}},
                                            {{"state", "ready"}, {"received", 70005}, {"total", 70005}}}));

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/files/pellum-lab_0.2.0_x64-setup.exe");
  EXPECT_EQ(requests[0].header("user-agent"), std::string("Pellum-Lab/") + PELLUM_PROJECT_VERSION);
  EXPECT_EQ(requests[0].header("cache-control"), "no-cache");
  EXPECT_EQ(requests[0].header("accept"), std::nullopt);
}

TEST_F(UpdateDownload, ServerWithoutALengthReportsTotalZero) {
  reply_.length = Reply::Length::Chunked;
  reply_.pieces = {"abc", "defg"};
  reply_.pause = std::chrono::milliseconds(200);
  offer(server_.origin() + "/setup.exe");

  ASSERT_TRUE(run_update_download(state_, host_, config_));
  const auto events = host_.event_values();
  ASSERT_GE(events.size(), 2u);
  for (const auto& e : events) EXPECT_EQ(e["total"], 0) << e.dump();
  EXPECT_EQ(events.back(), (EventJson{{"state", "ready"}, {"received", 7}, {"total", 0}}));
}

TEST_F(UpdateDownload, ProgressEventsComeAtMostEvery150Milliseconds) {
  reply_.pieces.assign(16, std::string(1000, 'x'));
  reply_.pause = std::chrono::milliseconds(40);
  offer(server_.origin() + "/setup.exe");

  ASSERT_TRUE(run_update_download(state_, host_, config_));
  const auto events = host_.events();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().value["state"], "downloading");
  EXPECT_EQ(events.back().value["state"], "ready");

  std::size_t progress = 0;
  std::int64_t last_received = 0;
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    const EventJson& e = events[i].value;
    ASSERT_EQ(e["state"], "progress");
    ++progress;
    // Stamped when the page call is made, a moment after the download's own
    // timer reading, hence a few milliseconds of slack.
    EXPECT_GE(events[i].at - events[i - 1].at, std::chrono::milliseconds(140));
    EXPECT_GT(e["received"].get<std::int64_t>(), last_received);
    EXPECT_EQ(e["total"], 16000);
    last_received = e["received"];
  }
  // About 600 ms of body: some progress, but far fewer events than pieces.
  EXPECT_GE(progress, 1u);
  EXPECT_LE(progress, 5u);
  EXPECT_EQ(events.back().value["received"], 16000);
}

TEST_F(UpdateDownload, QuickDownloadSendsNoProgressEvent) {
  reply_.pieces.assign(50, std::string(100, 'q'));
  offer(server_.origin() + "/setup.exe");
  ASSERT_TRUE(run_update_download(state_, host_, config_));
  EXPECT_EQ(host_.states(), (std::vector<std::string>{"downloading", "ready"}));
}

TEST_F(UpdateDownload, ReplacesAnEarlierInstallerOfTheSameName) {
  tmp_.write("lab-update/setup.exe", "old installer");
  tmp_.write("lab-update/setup.part", "stale partial from a broken download, longer than the new body");
  reply_ = Reply::text(200, "new");
  offer(server_.origin() + "/setup.exe");

  ASSERT_TRUE(run_update_download(state_, host_, config_));
  EXPECT_EQ(testing::read_all(download_dir() / "setup.exe"), "new");
  EXPECT_FALSE(fs::exists(download_dir() / "setup.part"));
}

TEST_F(UpdateDownload, ChecksTheDigestBeforeTheInstallerIsRecorded) {
  reply_ = Reply::text(200, "genuine");
  state_.set_downloaded("/earlier/installer.exe");

  offer(server_.origin() + "/setup.exe", sha256_of("tampered"));
  auto bad = run_update_download(state_, host_, config_);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "安装包校验失败");
  EXPECT_FALSE(fs::exists(download_dir() / "setup.exe"));
  EXPECT_FALSE(fs::exists(download_dir() / "setup.part")) << "a download that failed its check leaves nothing";
  EXPECT_EQ(state_.downloaded(), "/earlier/installer.exe");
  EXPECT_EQ(host_.states(), (std::vector<std::string>{"downloading"}));

  // Not 64 hex digits: nothing can match, so nothing is trusted.
  offer(server_.origin() + "/setup.exe", "sha256-of-something");
  EXPECT_EQ(run_update_download(state_, host_, config_).error().text, "安装包校验失败");

  // Either case of hex digits names the same digest.
  std::string upper = sha256_of("genuine");
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  offer(server_.origin() + "/setup.exe", upper);
  ASSERT_TRUE(run_update_download(state_, host_, config_));
  EXPECT_EQ(testing::read_all(download_dir() / "setup.exe"), "genuine");
  EXPECT_EQ(state_.downloaded(), (download_dir() / "setup.exe").string());
}

TEST_F(UpdateDownload, FailureTexts) {
  struct Case {
    std::string name;
    Reply reply;
    std::string message;
    bool prefix_only = false;
  };
  Reply broken = Reply::text(200, "0123456789");
  broken.announced_length = 1000;
  const std::vector<Case> cases = {
      {"404", Reply::text(404, "missing"), "服务器返回 HTTP 404"},
      {"503", Reply::text(503, ""), "服务器返回 HTTP 503"},
      // The client's own text, with no prefix of ours.
      {"body breaks off", broken, "transfer closed", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reply_ = c.reply;
    state_.set_downloaded(std::nullopt);
    offer(server_.origin() + "/setup.exe");
    auto got = run_update_download(state_, host_, config_);
    ASSERT_FALSE(got);
    if (c.prefix_only)
      EXPECT_TRUE(got.error().text.starts_with(c.message)) << got.error().text;
    else
      EXPECT_EQ(got.error().text, c.message);
    EXPECT_EQ(state_.downloaded(), std::nullopt);
    EXPECT_FALSE(fs::exists(download_dir() / "setup.exe"));
    EXPECT_FALSE(fs::exists(download_dir() / "setup.part"));
  }

  state_.set_info(std::nullopt);
  EXPECT_EQ(run_update_download(state_, host_, config_).error().text, "没有可用的更新信息，请重新检测");

  // No server behind the address.
  std::string closed;
  {
    LoopbackHttpServer gone([](const SeenRequest&) { return Reply::text(200, ""); });
    closed = gone.origin();
  }
  config_.plain_http_origin = closed;
  offer(closed + "/setup.exe");
  auto refused = run_update_download(state_, host_, config_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, FailureKind::unavailable) << refused.error().text;
}

TEST_F(UpdateDownload, FileSystemFailuresGiveTheSystemText) {
  offer(server_.origin() + "/setup.exe");
  // A directory where the partial file belongs cannot be opened for writing.
  fs::create_directories(download_dir() / "setup.part" / "x");
  auto got = run_update_download(state_, host_, config_);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, "Is a directory (os error 21)");
  EXPECT_TRUE(host_.states().empty());

  // A planted link in place of the update directory is never written through.
  TempDir elsewhere;
  fs::remove_all(download_dir());
  fs::create_directory_symlink(elsewhere.path(), download_dir());
  got = run_update_download(state_, host_, config_);
  ASSERT_FALSE(got);
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
  EXPECT_EQ(state_.downloaded(), std::nullopt);
}

TEST_F(UpdateDownload, AnInstallerThatCannotBeFlushedIsNotRecorded) {
  offer(server_.origin() + "/setup.exe");
  config_.installer_fault = [](ReplaceStep step) { return step == ReplaceStep::SyncFile ? EIO : 0; };
  auto got = run_update_download(state_, host_, config_);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, "Input/output error (os error 5)");
  EXPECT_FALSE(fs::exists(download_dir() / "setup.exe"));
  EXPECT_EQ(state_.downloaded(), std::nullopt);
}

TEST_F(UpdateDownload, UsesTheDefaultAddressUnlessTheStoredOneIsSafe) {
  LoopbackHttpServer other([](const SeenRequest&) { return Reply::text(200, "from elsewhere"); });
  for (const std::string& url : {std::string("/downloads/x.exe"), other.origin() + "/evil.exe",
                                 std::string("HTTPS://example.invalid/a.exe"), std::string()}) {
    SCOPED_TRACE(url);
    offer(url);
    ASSERT_TRUE(run_update_download(state_, host_, config_));
    EXPECT_EQ(server_.requests().back().target, "/downloads/pellum-lab_0.2.0_x64-setup.exe");
    EXPECT_EQ(state_.downloaded(), (download_dir() / "pellum-lab_0.2.0_x64-setup.exe").string());
  }
  EXPECT_TRUE(other.requests().empty());
}

TEST_F(UpdateDownload, SecondDownloadWhileOneRunsIsRefused) {
  testing::Gate gate;
  LoopbackHttpServer slow([&](const SeenRequest&) {
    gate.wait();
    return Reply::text(200, "first");
  });
  config_.plain_http_origin = slow.origin();
  offer(slow.origin() + "/setup.exe");

  Result<void> first;
  std::thread runner([&] { first = run_update_download(state_, host_, config_); });
  ASSERT_TRUE(slow.wait_for_requests(1));
  auto second = run_update_download(state_, host_, config_);
  gate.open();
  runner.join();

  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text, std::string(kDownloadBusyText));
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_EQ(testing::read_all(download_dir() / "setup.exe"), "first");
  EXPECT_EQ(slow.requests().size(), 1u);
  // The slot is free again afterwards.
  EXPECT_TRUE(run_update_download(state_, host_, config_));
}

TEST_F(UpdateDownload, StalledOrOversizedDownloadsStopAndFreeTheSlot) {
  testing::Gate gate;  // opened when the test ends, so the servers can stop
  Reply stalls = Reply::text(200, "");
  stalls.pieces = {"MZ", "rest"};
  stalls.before_piece = [&](std::size_t) { gate.wait(); };
  LoopbackHttpServer stalled([&](const SeenRequest&) { return stalls; });
  Reply endless;  // no length, never ends
  endless.length = Reply::Length::Chunked;
  endless.pieces = {std::string(64 * 1024, 'a')};
  endless.repeat = std::size_t{1} << 20;
  LoopbackHttpServer flood([&](const SeenRequest&) { return endless; });
  Reply announced_large = Reply::text(200, "MZ");
  announced_large.announced_length = 300 * 1024;
  LoopbackHttpServer large([&](const SeenRequest&) { return announced_large; });
  testing::OpenOnExit release(gate);

  struct Case {
    std::string name;
    std::string origin;
    std::string message;  // exact, or a prefix when `prefix_only`
    bool prefix_only = false;
  };
  const std::vector<Case> cases = {
      {"body stops half way", stalled.origin(), "Operation too slow", true},
      {"endless body", flood.origin(), std::string(kDownloadTooLargeText)},
      {"announced length over the limit", large.origin(), std::string(kDownloadTooLargeText)},
  };
  config_.http_limits.low_speed_time = std::chrono::seconds(1);
  config_.max_installer_bytes = 256 * 1024;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    config_.plain_http_origin = c.origin;
    offer(c.origin + "/setup.exe");

    auto got = run_update_download(state_, host_, config_);
    ASSERT_FALSE(got);
    if (c.prefix_only)
      EXPECT_TRUE(got.error().text.starts_with(c.message)) << got.error().text;
    else
      EXPECT_EQ(got.error().text, c.message);
    EXPECT_FALSE(fs::exists(download_dir() / "setup.exe"));
    EXPECT_FALSE(fs::exists(download_dir() / "setup.part")) << "what was received is removed";
    EXPECT_EQ(state_.downloaded(), std::nullopt);
    EXPECT_FALSE(state_.downloading.load()) << "the download slot is free again";
  }

  config_.plain_http_origin = server_.origin();
  offer(server_.origin() + "/setup.exe");
  ASSERT_TRUE(run_update_download(state_, host_, config_));
  EXPECT_EQ(testing::read_all(download_dir() / "setup.exe"), "MZ installer bytes");
}

// The partial file is locked while it is written: a sweep (a second
// instance's start) leaves it to its download, and removes what a killed
// download left.
TEST_F(UpdateDownload, ASweepRemovesOnlyPartialFilesNoDownloadIsWriting) {
  testing::Gate gate;
  Reply slow = Reply::text(200, "");
  slow.pieces = {"MZ", "rest"};
  slow.before_piece = [&](std::size_t) { gate.wait(); };
  LoopbackHttpServer site([&](const SeenRequest&) { return slow; });
  testing::OpenOnExit release(gate);
  config_.plain_http_origin = site.origin();
  offer(site.origin() + "/setup.exe");
  tmp_.write("lab-update/killed.part", std::string(900, 'k'));
  tmp_.write("lab-update/setup.exe.keep", "not a partial file");

  Result<void> got;
  std::thread runner([&] { got = run_update_download(state_, host_, config_); });
  ASSERT_TRUE(host_.wait_for_state("downloading"));
  const auto swept = sweep_update_folder(download_dir(), Sweep::Remove);
  gate.open();
  runner.join();

  ASSERT_EQ(swept.size(), 2u);
  EXPECT_EQ(swept[0].path, (download_dir() / "killed.part").string());
  EXPECT_EQ(swept[0].bytes, 900u);
  EXPECT_TRUE(swept[0].removed);
  EXPECT_FALSE(swept[0].in_use);
  EXPECT_EQ(swept[1].path, (download_dir() / "setup.part").string());
  EXPECT_TRUE(swept[1].in_use);
  EXPECT_FALSE(swept[1].removed);
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(testing::read_all(download_dir() / "setup.exe"), "MZrest");
  EXPECT_FALSE(fs::exists(download_dir() / "killed.part"));
  EXPECT_TRUE(fs::exists(download_dir() / "setup.exe.keep"));
  EXPECT_TRUE(sweep_update_folder(download_dir(), Sweep::Report).empty());
}

// Downloads go to the user's own cache folder, made 0700: a folder that
// another account made under the shared temporary folder's old name does not
// stop them.
TEST(UpdateDownloadFolder, IsTheUsersOwnAndNotTheSharedTemporaryFolder) {
  TempDir tmp;
  testing::ScopedEnv env;
  env.set("TMPDIR", tmp.str());
  env.set("XDG_CACHE_HOME", (tmp.path() / "cache").string());
  fs::create_directories(tmp.path() / "lab-update");
  if (::geteuid() == 0) ASSERT_EQ(::chown((tmp.path() / "lab-update").c_str(), 65534, 65534), 0);

  LoopbackHttpServer site([](const SeenRequest&) { return Reply::text(200, "package bytes"); });
  UpdateConfig config = default_update_config();
  EXPECT_EQ(config.download_dir, tmp.path() / "cache" / "com.pellumlab.desktop" / "lab-update");
  config.site = site.origin();
  config.plain_http_origin = site.origin();
  config.handoff = HandoffKind::WindowsScriptHost;
  UpdateState state;
  UpdateHost host;
  state.set_info(UpdateInfo{"0.2.0", "", site.origin() + "/setup.exe", ""});
  auto got = run_update_download(state, host, config);
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(state.downloaded(), (config.download_dir / "setup.exe").string());
  for (const fs::path& folder : {config.download_dir, config.download_dir.parent_path()}) {
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
  }

  // Without any home, a folder named after the user in the temporary folder.
  env.set("XDG_CACHE_HOME", std::nullopt);
  env.set("HOME", "relative");
  const fs::path fallback = user_download_dir(tmp.path());
  if (!home_folder()) EXPECT_EQ(fallback, tmp.path() / ("pellum-lab-update-" + std::to_string(::geteuid())));
  else EXPECT_EQ(fallback, *home_folder() / ".cache" / "com.pellumlab.desktop" / "lab-update");
}

TEST(UpdateDownloadNames, AddressFileNameAndPartialName) {
  UpdateConfig config;
  config.site = "https://site.example";
  config.plain_http_origin = "http://127.0.0.1:8080";
  const auto address = [&](std::string url) { return download_address(UpdateInfo{"1.2.3", "", url, ""}, config); };
  const std::string fallback = "https://site.example/downloads/pellum-lab_1.2.3_x64-setup.exe";
  EXPECT_EQ(address("https://cdn.example/a.exe"), "https://cdn.example/a.exe");
  EXPECT_EQ(address("http://127.0.0.1:8080/a.exe"), "http://127.0.0.1:8080/a.exe");
  EXPECT_EQ(address("http://127.0.0.1:80800/a.exe"), fallback);
  EXPECT_EQ(address("http://127.0.0.1:8080@evil.example/a.exe"), fallback);
  EXPECT_EQ(address("http://cdn.example/a.exe"), fallback);
  EXPECT_EQ(address("Https://cdn.example/a.exe"), fallback);
  EXPECT_EQ(address("/downloads/a.exe"), fallback);
  EXPECT_EQ(address("htt"), fallback);

  const std::vector<std::pair<std::string, std::string>> names = {
      {"https://a/b/setup.exe", "setup.exe"},
      {"https://a/b/", "pellum-lab-setup.exe"},
      {"https://a/get?file=x.exe", "get?file=x.exe"},
      {"https://a/..", "pellum-lab-setup.exe"},
      {"https://a/.", "pellum-lab-setup.exe"},
  };
  for (const auto& [url, name] : names) EXPECT_EQ(installer_file_name(url), name) << url;

  const std::vector<std::pair<std::string, std::string>> partials = {
      {"setup.exe", "setup.part"},
      {"setup", "setup.part"},
      {"a.b.exe", "a.b.part"},
      {".hidden", ".hidden.part"},
      {"get?file=x.exe", "get?file=x.part"},
  };
  for (const auto& [name, partial] : partials) EXPECT_EQ(partial_file_name(name), partial) << name;
}

TEST(UpdateDigest, KnownVectors) {
  EXPECT_EQ(sha256_of(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_of("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // Fed in uneven pieces, the digest is that of the whole.
  Sha256 pieces;
  const std::string million(1000000, 'a');
  for (std::size_t at = 0, step = 1; at < million.size(); at += step, step = step * 3 % 1000 + 1)
    pieces.update(std::string_view(million).substr(at, step));
  EXPECT_EQ(pieces.hex_digest(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

}  // namespace
}  // namespace pellum
