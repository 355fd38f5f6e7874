/*
 * Runs the update check against local HTTP servers and compares what the page is told with what
 * UpdateState holds afterwards. A check that gets going sends "checking" and then one closing
 * event: "available", "none" or "error". A newer version replaces the stored info and forgets the
 * downloaded installer, the same or an older one empties the info, and a failure leaves both as
 * they were. In each case the checking flag must be down at the end, because a check that finds it
 * up is dropped without an event. Further tests cover how the version document is read, how a
 * check is started through a spawn, and the default configuration.
 */
#include "core/update/update_check.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>

#include <string>
#include <thread>
#include <vector>

#include "support/loopback_http_server.h"
#include "support/queued_spawn.h"
#include "support/temp_dir.h"
#include "support/update_host.h"

namespace pellum {
namespace {

using testing::LoopbackHttpServer;
using testing::Reply;
using testing::SeenRequest;
using testing::TempDir;
using testing::EventJson;
using testing::UpdateHost;

// State left by earlier runs, which a failed check must not touch.
void fill_state(UpdateState& state) {
  // No server in these tests offers 9.9.9, so finding it after a check means the info was not
  // written.
  state.set_info(UpdateInfo{"9.9.9", "old notes", "https://example.invalid/old.exe", ""});
  state.set_downloaded("/tmp/lab-update/old.exe");
}

// Each case gets a new server, host and state, so events and the checking flag cannot carry over
// from one case to the next.
TEST(UpdateCheck, EveryFailureEndsInOneErrorEventAndKeepsTheState) {
  struct Case {
    std::string name;
    Reply reply;
    std::string message;  // exact, or a prefix when `prefix_only`
    bool prefix_only = false;
  };
  Reply broken = Reply::text(200, R"({"version": "0.2"})");
  // The 18 bytes sent are a complete, valid document, but 500 were announced. The check must fail
  // on the missing bytes instead of accepting what happens to parse.
  broken.announced_length = 500;
  std::vector<Case> cases = {
      {"404", Reply::text(404, "not here"), "服务器返回 HTTP 404"},
      {"500", Reply::text(500, R"({"version": "9.0"})"), "服务器返回 HTTP 500"},
      {"304", Reply::text(304, ""), "服务器返回 HTTP 304"},
      {"empty body", Reply::text(200, ""), "返回内容解析失败：", true},
      {"not json", Reply::text(200, "<html>"), "返回内容解析失败：", true},
      {"body breaks off", broken, "返回内容解析失败：", true},
      {"ill-formed UTF-8", Reply::text(200, "{\"version\": \"0.2\xff\"}"), "返回内容解析失败：", true},
      {"array document", Reply::text(200, R"([{"version": "9.0"}])"), "返回内容缺少版本号"},
      {"numeric version", Reply::text(200, R"({"version": 2.0})"), "返回内容缺少版本号"},
      {"blank version", Reply::text(200, "{\"version\": \" \\u3000\\t\\n\"}"), "返回内容缺少版本号"},
      {"null version", Reply::text(200, R"({"version": null, "url": "https://x/y.exe"})"), "返回内容缺少版本号"},
  };

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    LoopbackHttpServer server([&](const SeenRequest&) { return c.reply; });
    TempDir tmp;
    UpdateHost host;
    UpdateState state;
    fill_state(state);
    // Alternates the flag over the cases (404 manual, 500 automatic, and so on), so both kinds are
    // seen to carry it into their events.
    const bool manual = i % 2 == 0;

    run_update_check(state, host, testing::update_test_config(server.origin(), tmp.path()), manual);

    const auto events = host.event_values();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], (EventJson{{"state", "checking"}, {"manual", manual}}));
    EXPECT_EQ(events[1]["state"], "error");
    EXPECT_EQ(events[1]["manual"], manual);
    // Exactly state, manual and message; an extra member would change what the page receives.
    EXPECT_EQ(events[1].size(), 3u);
    const std::string message = events[1]["message"];
    if (c.prefix_only) {
      EXPECT_TRUE(message.starts_with(c.message)) << message;
      EXPECT_GT(message.size(), c.message.size()) << "the reader's own text follows the prefix";
    } else {
      EXPECT_EQ(message, c.message);
    }
    // A flag left up would make later checks on this state end silently.
    EXPECT_FALSE(state.checking.load());
    ASSERT_TRUE(state.info());
    EXPECT_EQ(state.info()->version, "9.9.9");
    EXPECT_EQ(state.downloaded(), "/tmp/lab-update/old.exe");
  }
}

TEST(UpdateCheck, UnreachableOrPlainHttpSitesFailAsNetworkErrors) {
  TempDir tmp;
  std::string closed_origin;
  {
    // The server lives only for this block. Once it is destroyed its port has no listener, and a
    // connection there is refused at once instead of timing out.
    LoopbackHttpServer gone([](const SeenRequest&) { return Reply::text(200, "{}"); });
    closed_origin = gone.origin();
  }
  // It would offer a version if asked, so an error in the second case comes from the client's
  // refusal and not from the reply.
  LoopbackHttpServer server([](const SeenRequest&) { return Reply::text(200, R"({"version": "9.0"})"); });

  struct Case {
    std::string name;
    UpdateConfig config;
  };
  auto refused = testing::update_test_config(closed_origin, tmp.path());
  // Without the test exception a plain-HTTP site is never contacted.
  auto no_tls = testing::update_test_config(server.origin(), tmp.path());
  // update_test_config sets this to the site itself, which is what lets the other tests use plain
  // HTTP.
  no_tls.plain_http_origin.clear();
  for (const Case& c : {Case{"connection refused", refused}, Case{"plain http not allowed", no_tls}}) {
    SCOPED_TRACE(c.name);
    UpdateHost host;
    UpdateState state;
    run_update_check(state, host, c.config, true);
    const auto events = host.event_values();
    ASSERT_EQ(events.size(), 2u);
    const std::string message = events[1].value("message", "");
    EXPECT_TRUE(message.starts_with("网络请求失败：")) << message;
    EXPECT_GT(message.size(), std::string("网络请求失败：").size());
  }
  // Shows that the refusal comes before any request is sent, not after reading the answer.
  EXPECT_TRUE(server.requests().empty());
}

TEST(UpdateCheck, AsksForTheVersionDocumentWithItsHeaders) {
  // Offers the running version, so the check ends quietly and only the request matters here.
  LoopbackHttpServer server([](const SeenRequest&) { return Reply::text(200, Json{{"version", PELLUM_PROJECT_VERSION}}.dump()); });
  TempDir tmp;
  UpdateHost host;
  UpdateState state;
  run_update_check(state, host, testing::update_test_config(server.origin(), tmp.path()), false);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/version-lab.json");
  EXPECT_EQ(requests[0].header("user-agent"), std::string("Pellum-Lab/") + PELLUM_PROJECT_VERSION);
  EXPECT_EQ(requests[0].header("accept"), "application/json");
  EXPECT_EQ(requests[0].header("cache-control"), "no-cache");
}

TEST(UpdateCheck, NewerVersionReplacesInfoAndForgetsTheDownloadedInstaller) {
  const std::string newer = testing::newer_version();
  LoopbackHttpServer server([&](const SeenRequest&) {
    // Covers several reading rules at once: spaces around the version are trimmed, "changelog"
    // stands in for the absent "notes", a bare file name becomes an address under /downloads/, and
    // the unknown member "extra" is ignored.
    return Reply::text(200, Json{{"version", " " + newer + " "}, {"changelog", "修复若干问题"}, {"file_name", "setup.exe"},
                                 {"sha256", "AB"}, {"extra", {1, 2}}}.dump());
  });
  TempDir tmp;
  UpdateHost host;
  UpdateState state;
  fill_state(state);
  run_update_check(state, host, testing::update_test_config(server.origin(), tmp.path()), true);

  const auto events = host.event_values();
  ASSERT_EQ(events.size(), 2u);
  // The whole event is compared, so the address and the checksum, which are kept in the state,
  // must not appear in it.
  EXPECT_EQ(events[1], (EventJson{{"state", "available"}, {"current", PELLUM_PROJECT_VERSION}, {"version", newer},
                             {"notes", "修复若干问题"}, {"manual", true}}));
  const auto info = state.info();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->version, newer);
  EXPECT_EQ(info->notes, "修复若干问题");
  EXPECT_EQ(info->url, server.origin() + "/downloads/setup.exe");
  // Kept as served, without a change of case; code that compares it with a computed digest has to
  // allow for that.
  EXPECT_EQ(info->sha256, "AB");
  // The stored installer belonged to the earlier offer. If it were kept, it could be taken for the
  // version just found.
  EXPECT_EQ(state.downloaded(), std::nullopt);
  EXPECT_FALSE(state.checking.load());
}

TEST(UpdateCheck, SameOrOlderVersionEmptiesInfoAndKeepsTheDownload) {
  // The running version with a suffix that reads as 0, and one older than any.
  for (const std::string& version : {std::string(PELLUM_PROJECT_VERSION) + "-beta", std::string("0")}) {
    SCOPED_TRACE(version);
    LoopbackHttpServer server([&](const SeenRequest&) { return Reply::text(200, Json{{"version", version}}.dump()); });
    TempDir tmp;
    UpdateHost host;
    UpdateState state;
    fill_state(state);
    run_update_check(state, host, testing::update_test_config(server.origin(), tmp.path()), false);

    const auto events = host.event_values();
    ASSERT_EQ(events.size(), 2u);
    // The event names the running version, not the served one: for a served "0" it still carries
    // PELLUM_PROJECT_VERSION.
    EXPECT_EQ(events[1], (EventJson{{"state", "none"}, {"version", PELLUM_PROJECT_VERSION}, {"manual", false}}));
    // The earlier 9.9.9 offer is withdrawn, while the downloaded path below stays; only a newer
    // version clears that.
    EXPECT_EQ(state.info(), std::nullopt);
    EXPECT_EQ(state.downloaded(), "/tmp/lab-update/old.exe");
  }
}

TEST(UpdateCheck, FollowsUpToTenRedirectsOnTheAllowedOrigins) {
  // A valid answer on another origin. Had the redirect been followed, the check would not end in
  // an error and this server would have a request on record.
  LoopbackHttpServer other([](const SeenRequest&) { return Reply::text(200, R"({"version": "5.0"})"); });
  LoopbackHttpServer server([&](const SeenRequest& request) {
    // /version-lab.json -> /hop/N ... -> /final; /elsewhere leaves the allowed origin.
    const std::string& t = request.target;
    if (t == "/version-lab.json") return Reply::redirect(302, "/hop/1");
    if (t.starts_with("/hop/")) {
      // Drops the five characters of "/hop/" and reads the rest: "/hop/8" gives 8 and leads to
      // /hop/9, and "/hop/9" gives 9 and leads to /final.
      const int n = std::stoi(t.substr(5));
      return Reply::redirect(301, n < 9 ? "/hop/" + std::to_string(n + 1) : "/final");
    }
    if (t == "/final") return Reply::text(200, Json{{"version", testing::newer_version()}}.dump());
    return Reply::text(404, "");
  });
  TempDir tmp;
  {
    // The document and /hop/1 to /hop/9 each redirect: ten redirects, then /final answers.
    UpdateHost host;
    UpdateState state;
    run_update_check(state, host, testing::update_test_config(server.origin(), tmp.path()), true);
    ASSERT_EQ(host.states(), (std::vector<std::string>{"checking", "available"}));
    EXPECT_EQ(host.event_values()[1]["version"], testing::newer_version());
    // One request for the document, nine hops and /final make 11.
    EXPECT_EQ(server.requests().size(), 11u);
  }

  // The target grows by an "x" each time, so no address comes up twice and only the limit on
  // redirects can end the chain.
  LoopbackHttpServer looping([](const SeenRequest& request) { return Reply::redirect(307, request.target + "x"); });
  LoopbackHttpServer leaving([&](const SeenRequest&) { return Reply::redirect(302, other.origin() + "/version-lab.json"); });
  for (auto* site : {&looping, &leaving}) {
    // A state of its own for each site, and a plain-HTTP exception that covers that site's origin
    // alone.
    UpdateHost host;
    UpdateState state;
    run_update_check(state, host, testing::update_test_config(site->origin(), tmp.path()), true);
    const auto events = host.event_values();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1]["state"], "error");
    EXPECT_TRUE(events[1].value("message", "").starts_with("网络请求失败：")) << events[1].dump();
  }
  // The first request and ten followed redirects make 11; the eleventh redirect is the one
  // refused.
  EXPECT_EQ(looping.requests().size(), 11u);
  EXPECT_TRUE(other.requests().empty()) << "a redirect must not lead off the one plain-HTTP origin";
}

// A port whose accept queue is full: the kernel drops further connection
// attempts, so a client's connect neither succeeds nor fails until it gives up.
class FullListener {
 public:
  // Leaves the port with a full queue by the time it returns. The order matters: the port is known
  // only after bind and getsockname, and the filling connection needs it. Throws if a step fails,
  // since a port that still took connections would test something else.
  FullListener() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed, so the port is 0 and the kernel picks a free one at bind.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // getsockname reads this as the size of the buffer and writes back the size of the address,
    // hence a variable and not a constant.
    socklen_t len = sizeof addr;
    // The conditions run from left to right and stop at the first failure, so getsockname sees a
    // bound socket and overwrites addr with the port chosen.
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listen_fd_, 0) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("listen");
    port_ = ntohs(addr.sin_port);
    // Never accepted: it fills the queue of length 0 (the kernel keeps one).
    filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Succeeds although nothing calls accept: the kernel completes the handshake by itself and
    // leaves the connection in the queue.
    if (filler_ < 0 || ::connect(filler_, reinterpret_cast<sockaddr*>(&addr), len) != 0)
      throw std::runtime_error("connect");
  }
  // Closing the sockets gives up the port, so the object has to outlive the check that connects to
  // it.
  ~FullListener() {
    ::close(filler_);
    ::close(listen_fd_);
  }
  [[nodiscard]] std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int listen_fd_ = -1;
  int filler_ = -1;
  int port_ = 0;
};

// Five ways a site can keep a client busy: no answer, a body that stops, a connection that never
// completes, a body without end, and one announced as too large. Each must end in an error and
// lower the checking flag, so that a later check can run.
TEST(UpdateCheck, StalledAndEndlessSitesEndTheCheckAndFreeTheNextOne) {
  testing::Gate gate;  // opened when the test ends, so the server can stop
  LoopbackHttpServer quiet([&](const SeenRequest&) {
    gate.wait();
    return Reply::text(200, "{}");
  });
  Reply stalls_mid_body = Reply::text(200, "");
  // The two pieces together are a valid document, and the second is held back. As the head has
  // arrived, the stall is reported as a failure to read the content and not as a network failure.
  stalls_mid_body.pieces = {R"({"version": "0.2", "notes": ")", "x\"}"};
  stalls_mid_body.before_piece = [&](std::size_t) { gate.wait(); };
  LoopbackHttpServer slow_body([&](const SeenRequest&) { return stalls_mid_body; });
  Reply endless;  // a body without length that never ends
  // A chunked body announces no length, so the limit has to be applied by counting the bytes as
  // they arrive.
  endless.length = Reply::Length::Chunked;
  // Spaces are legal before a JSON value, so the content itself gives no early reason to stop.
  endless.pieces = {std::string(64 * 1024, ' ')};
  // 2^20 pieces of 64 KiB come to 64 GiB, far more than the check may read.
  endless.repeat = std::size_t{1} << 20;
  LoopbackHttpServer flood([&](const SeenRequest&) { return endless; });
  Reply announced_large = Reply::text(200, "{}");
  // One byte over the limit, with a body of two bytes. The exact message expected below shows that
  // the announced length alone is enough to refuse, before the short body can count as broken off.
  announced_large.announced_length = kMaxVersionDocumentBytes + 1;
  LoopbackHttpServer large([&](const SeenRequest&) { return announced_large; });
  FullListener unreachable;
  // Declared after the servers, so it is destroyed before them and opens the gate first. Otherwise
  // a server would be stopping while its handler still waits.
  testing::OpenOnExit release(gate);

  struct Case {
    std::string name;
    std::string origin;
    std::string message;  // exact, or a prefix when `prefix_only`
    bool prefix_only = false;
    // One of these is also found in the message, in any case: libcurl words a
    // timeout differently depending on the step it was in.
    std::vector<std::string> within_any = {};
  };
  const std::string too_large = "返回内容解析失败：" + std::string(kVersionDocumentTooLarge);
  const std::vector<Case> cases = {
      {"connection accepted, no answer", quiet.origin(), "网络请求失败：Operation too slow", true},
      {"body stops half way", slow_body.origin(), "返回内容解析失败：Operation too slow", true},
      {"connection never completes", unreachable.origin(), "网络请求失败：", true, {"timeout", "timed out"}},
      {"endless body", flood.origin(), too_large},
      {"announced body over the limit", large.origin(), too_large},
  };
  TempDir tmp;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateHost host;
    UpdateState state;
    auto config = testing::update_test_config(c.origin, tmp.path());
    // Bounds the case whose connection never completes; the low-speed time below ends those that
    // connect and then fall silent. Both are short to keep the test quick.
    config.http_limits.connect_timeout = std::chrono::milliseconds(500);
    config.http_limits.low_speed_time = std::chrono::seconds(1);

    run_update_check(state, host, config, true);

    const auto events = host.event_values();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1]["state"], "error");
    const std::string message = events[1].value("message", "");
    if (c.prefix_only) {
      EXPECT_TRUE(message.starts_with(c.message)) << message;
      EXPECT_GT(message.size(), std::string("网络请求失败：").size()) << "the client's own reason follows";
      std::string lower = message;
      // The parameter is unsigned char because tolower is undefined for negative values, which the
      // bytes of the Chinese prefix would be where char is signed.
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
      // An empty list asks for nothing more than the prefix; otherwise one match is enough.
      EXPECT_TRUE(c.within_any.empty() || std::any_of(c.within_any.begin(), c.within_any.end(), [&](const std::string& w) {
                    return lower.find(w) != std::string::npos;
                  })) << message;
    } else {
      EXPECT_EQ(message, c.message);
    }
    EXPECT_FALSE(state.checking.load());
  }
}

// The notes are cut to kMaxNotesBytes at a character boundary and marked with an ellipsis, and the
// shortened text is what both the page and the state get.
TEST(UpdateCheck, LongNotesReachThePageShortened) {
  std::string notes;
  for (int i = 0; i < 20000; ++i) notes += "修复";  // 6 bytes each, 120,000 in all
  LoopbackHttpServer server([&](const SeenRequest&) {
    return Reply::text(200, EventJson{{"version", testing::newer_version()}, {"notes", notes}}.dump());
  });
  TempDir tmp;
  UpdateHost host;
  UpdateState state;
  run_update_check(state, host, testing::update_test_config(server.origin(), tmp.path()), true);

  const auto events = host.event_values();
  ASSERT_EQ(events.size(), 2u);
  const std::string sent = events[1].value("notes", "");
  // The ellipsis is added after the cut, so the result may pass the limit by its three bytes.
  EXPECT_LE(sent.size(), kMaxNotesBytes + std::string("…").size());
  // A cut between three-byte characters gives up at most two bytes, so a much shorter result would
  // mean that too much was dropped.
  EXPECT_GT(sent.size(), kMaxNotesBytes - 6);
  // Each of the two characters is three bytes long, so the limit may fall after either. Half a
  // character before the ellipsis would match neither ending.
  EXPECT_TRUE(sent.ends_with("修…") || sent.ends_with("复…")) << "cut between whole characters";
  ASSERT_TRUE(state.info());
  EXPECT_EQ(state.info()->notes, sent);

  // Notes within the limit come back unchanged, with no ellipsis.
  auto short_notes = read_version_document(Json{{"version", "1"}, {"notes", "a"}}, "https://s");
  EXPECT_EQ(short_notes->notes, "a");
}

// The gate holds the first check inside its request, so the second is sure to find the checking
// flag up.
TEST(UpdateCheck, SecondCheckWhileOneRunsIsDroppedSilently) {
  testing::Gate gate;
  LoopbackHttpServer server([&](const SeenRequest&) {
    gate.wait();
    return Reply::text(200, Json{{"version", testing::newer_version()}}.dump());
  });
  TempDir tmp;
  UpdateHost host;
  UpdateState state;
  const auto config = testing::update_test_config(server.origin(), tmp.path());

  // The thread uses state, host and config by reference; they must live until the join below.
  std::thread first([&] { run_update_check(state, host, config, false); });
  // Once the server has the request, the first check has raised its flag and sent "checking".
  // Starting the second any earlier would leave it open which of the two is dropped.
  ASSERT_TRUE(server.wait_for_requests(1));
  // Runs on this thread and returns while the gate is still closed, as it makes no request.
  run_update_check(state, host, config, true);
  EXPECT_EQ(host.states(), (std::vector<std::string>{"checking"}));
  gate.open();
  first.join();

  EXPECT_EQ(host.states(), (std::vector<std::string>{"checking", "available"}));
  // The first check was automatic and the second manual, so false shows that the dropped call did
  // not alter the running one.
  EXPECT_EQ(host.event_values()[1]["manual"], false);
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_FALSE(state.checking.load());
}

// The address is taken from url, download_url, file, then file_name, and the notes from notes,
// changelog, then release_notes. A member that is blank or not a string gives way to the next, and
// if none is left the field is empty, which is not an error. Only the version is required.
TEST(VersionDocument, ReadingRuleAndPrecedence) {
  // Put in front of "/downloads/" for file names only; an address from url or download_url is
  // stored as it stands, even a relative one.
  const std::string site = "https://site.example";
  struct Case {
    std::string name;
    Json document;
    std::string version, url, notes;
  };
  const std::vector<Case> cases = {
      {"trimmed version, ideographic space", {{"version", "\u3000 0.3\u3000\n"}}, "0.3", "", ""},
      {"empty url gives way", {{"version", "1"}, {"url", ""}, {"download_url", " https://a/b.exe "}}, "1", "https://a/b.exe", ""},
      {"non-string url is absent", {{"version", "1"}, {"url", 5}, {"download_url", "https://d"}}, "1", "https://d", ""},
      {"url beats the rest", {{"version", "1"}, {"url", "https://u"}, {"download_url", "https://d"}, {"file", "f.exe"}}, "1", "https://u", ""},
      {"relative url stored unchanged", {{"version", "1"}, {"url", "/downloads/rel.exe"}}, "1", "/downloads/rel.exe", ""},
      {"file name under /downloads/", {{"version", "1"}, {"file", "\u3000"}, {"file_name", "setup 2.exe"}}, "1", site + "/downloads/setup 2.exe", ""},
      {"file beats file_name", {{"version", "1"}, {"file", "a.exe"}, {"file_name", "b.exe"}}, "1", site + "/downloads/a.exe", ""},
      {"notes group order", {{"version", "1"}, {"notes", ""}, {"changelog", "c"}, {"release_notes", "r"}}, "1", "", "c"},
      {"notes of other types are absent", {{"version", "1"}, {"notes", Json::array({"x"})}, {"changelog", nullptr}, {"release_notes", " r "}}, "1", "", "r"},
      {"boolean file is absent", {{"version", "1"}, {"file", true}}, "1", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto info = read_version_document(c.document, site);
    ASSERT_TRUE(info) << info.error().text;
    EXPECT_EQ(info->version, c.version);
    EXPECT_EQ(info->url, c.url);
    EXPECT_EQ(info->notes, c.notes);
  }

  // An object inside an array, a bare string, a version that is not a string and a name in the
  // wrong case all count as a missing version: the reader neither looks inside arrays nor ignores
  // case.
  for (const Json& bad : {Json::array({Json{{"version", "1"}}}), Json("1.0"), Json{{"version", Json::object()}},
                          Json{{"Version", "1.0"}}}) {
    auto info = read_version_document(bad, site);
    ASSERT_FALSE(info) << bad.dump();
    EXPECT_EQ(info.error().text, "返回内容缺少版本号");
  }
}

TEST(VersionDocument, TrimsOnlyUnicodeWhiteSpace) {
  // Trimming has to go by whole characters, not bytes: U+2003 is E2 80 83 in UTF-8 and is removed,
  // while U+200B is E2 80 8B, shares the first two bytes and stays. Spaces inside the text are
  // kept, as in "x y".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\u3000x\u3000", "x"},
      {"\u00a0\u2003x y\u205f\u2029", "x y"},
      {"\t\r\n\v\f x \u0085", "x"},
      {"\u200bx\u200b", "\u200bx\u200b"},  // zero-width space is not white space
      {"\uff41", "\uff41"},                // a full-width letter stays
      {"\u3000\u3000", ""},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(trim_unicode_space(in), out) << Json(in).dump();
}

#ifdef PELLUM_AUTOMATION
// The started check runs in the task it hands to the spawn and nowhere else,
// against the product site in force.
TEST(UpdateCheck, StartedCheckRunsInTheTaskItHandsOver) {
  LoopbackHttpServer server([](const SeenRequest&) { return Reply::text(200, Json{{"version", testing::newer_version()}}.dump()); });
  const char* saved = std::getenv("PELLUM_PRODUCT_SITE");
  // Copied at once, because the pointer from getenv may no longer be valid after setenv. An empty
  // optional means the variable was not set, which differs from set but empty.
  const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv("PELLUM_PRODUCT_SITE", server.origin().c_str(), 1);

  UpdateHost host;
  UpdateState state;
  testing::QueuedSpawn tasks;
  // No configuration is passed, so the site comes from the variable set above. The task keeps
  // using state and host, which must outlive run_all.
  start_update_check(state, host, tasks.spawn(), true);
  EXPECT_EQ(tasks.pending(), 1u);
  // Even "checking" waits for the task; the call itself sends nothing to the page.
  EXPECT_TRUE(host.events().empty());
  EXPECT_TRUE(server.requests().empty());

  tasks.run_all();
  EXPECT_EQ(host.states(), (std::vector<std::string>{"checking", "available"}));
  EXPECT_EQ(server.requests().size(), 1u);
  ASSERT_TRUE(state.info());
  EXPECT_EQ(state.info()->version, testing::newer_version());
  EXPECT_FALSE(state.checking.load());

  // The environment belongs to the whole process, so it is put back for tests that run later.
  if (previous)
    ::setenv("PELLUM_PRODUCT_SITE", previous->c_str(), 1);
  else
    ::unsetenv("PELLUM_PRODUCT_SITE");
}
#endif

// The plain-HTTP exception follows the product site, and only an automation
// build lets the environment make that site plain HTTP.
TEST(UpdateConfigDefaults, PlainHttpOnlyForAPlainHttpTestSite) {
  // Saved and put back as in the test above, since this one clears and changes the variable.
  const char* saved = std::getenv("PELLUM_PRODUCT_SITE");
  const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;

  ::unsetenv("PELLUM_PRODUCT_SITE");
  UpdateConfig shipped = default_update_config();
  EXPECT_EQ(shipped.site, "https://www.pellumlab.com");
  EXPECT_TRUE(shipped.plain_http_origin.empty());
  // The path behind the link is the program now running, which here is the test binary.
  EXPECT_EQ(shipped.program_path, std::filesystem::read_symlink("/proc/self/exe"));
  EXPECT_EQ(update_user_agent(), std::string("Pellum-Lab/") + PELLUM_PROJECT_VERSION);

#ifdef PELLUM_AUTOMATION
  ::setenv("PELLUM_PRODUCT_SITE", "http://127.0.0.1:8123/", 1);
  UpdateConfig local = default_update_config();
  // The trailing slash is dropped, so appending "/version-lab.json" does not give a double slash.
  EXPECT_EQ(local.site, "http://127.0.0.1:8123");
  EXPECT_EQ(local.plain_http_origin, "http://127.0.0.1:8123");
  ::setenv("PELLUM_PRODUCT_SITE", "https://staging.example", 1);
  // A test site on HTTPS gets no exception, so plain HTTP stays refused there, redirects included.
  EXPECT_TRUE(default_update_config().plain_http_origin.empty());
#endif

  if (previous)
    ::setenv("PELLUM_PRODUCT_SITE", previous->c_str(), 1);
  else
    ::unsetenv("PELLUM_PRODUCT_SITE");
}

}  // namespace
}  // namespace pellum
