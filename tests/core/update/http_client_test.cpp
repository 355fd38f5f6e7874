#include "core/update/http_client.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/loopback_http_server.h"
#include "support/temp_dir.h"

namespace pellum {
namespace {

using testing::Gate;
using testing::LoopbackHttpServer;
using testing::OpenOnExit;
using testing::Reply;
using testing::SeenRequest;
using testing::TempDir;

// Processes this test process has started and not yet reaped (zombies included).
std::vector<std::string> children() {
  std::vector<std::string> pids;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream file(task.path() / "children");
    std::string pid;
    while (file >> pid) pids.push_back(pid);
  }
  return pids;
}

std::filesystem::path write_script(const TempDir& dir, const std::string& name, const std::string& body) {
  const auto path = dir.path() / name;
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

struct Received {
  std::vector<HttpHead> heads;
  std::string body;
};

HttpHandlers recording(Received& got) {
  HttpHandlers handlers;
  handlers.on_head = [&got](const HttpHead& head) -> Result<void> {
    got.heads.push_back(head);
    return {};
  };
  handlers.on_body = [&got](std::string_view piece) -> Result<void> {
    got.body.append(piece);
    return {};
  };
  return handlers;
}

// A transfer program that is missing, dies, or writes what is not a frame
// stream ends the transfer with a failure of its own, and leaves no process.
// The scripts write frames with printf: a type byte, a little-endian length, the payload.
TEST(HttpGet, BrokenTransferProgramIsAFailureNotACrashOrAHang) {
  TempDir dir;
  const std::string head_frame = R"(printf 'H\007\000\000\000200 100')";
  const std::string body_frame = R"(printf 'B\003\000\000\000abc')";
  struct Case {
    std::string name;
    std::string script;  // empty: the program does not exist
    std::optional<HttpFailureKind> kind;  // none: the transfer succeeds
    std::string text;
    std::string body;  // passed on before the failure
  };
  const std::vector<Case> cases = {
      {"missing", "", HttpFailureKind::ClientSetup, "无法启动 HTTP 下载程序", ""},
      {"garbage", "printf 'Hello, this is not a frame stream'", HttpFailureKind::NoResponse,
       "HTTP 下载程序返回了无效数据", ""},
      {"exits_silently", "exit 3", HttpFailureKind::NoResponse, "HTTP 下载程序意外结束（退出码 3）", ""},
      {"killed_mid_body", head_frame + "; " + body_frame + "; kill -9 $$", HttpFailureKind::Body,
       "HTTP 下载程序意外结束", "abc"},
      {"frame_cut_short", head_frame + R"(; printf 'B\012\000\000\000abc')", HttpFailureKind::Body,
       "HTTP 下载程序返回了无效数据", ""},
      {"huge_length", R"(printf 'B\377\377\377\377')", HttpFailureKind::NoResponse,
       "HTTP 下载程序返回了无效数据", ""},
      {"body_before_head", body_frame + R"(; printf 'E\000\000\000\000')", HttpFailureKind::NoResponse,
       "HTTP 下载程序返回了无效数据", ""},
      {"unknown_failure_kind", R"(printf 'F\002\000\000\000Xy')", HttpFailureKind::NoResponse,
       "HTTP 下载程序返回了无效数据", ""},
      {"end_after_body", head_frame + "; " + body_frame + R"(; printf 'E\000\000\000\000'; sleep 30)",
       std::nullopt, "", "abc"},  // the process, asleep after its last frame, is killed and reaped
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto program = c.script.empty() ? dir.path() / "absent" : write_script(dir, c.name, c.script);
    Received got;
    HttpGetRequest request;
    request.url = "https://example.invalid/version.json";
    const auto result = http_get_through(program.string(), request, recording(got));
    if (!c.kind) {
      EXPECT_TRUE(result.has_value());
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().kind, *c.kind);
      EXPECT_TRUE(result.error().text.starts_with(c.text)) << result.error().text;
    }
    EXPECT_EQ(got.body, c.body);
    EXPECT_EQ(children(), std::vector<std::string>{});
  }
}

// A handler's refusal ends the transfer at once: the transfer process, still
// waiting on the server, is killed and reaped before http_get returns.
TEST(HttpGet, RefusalByAHandlerEndsTheTransferProcess) {
  Gate gate;
  Reply stalls = Reply::text(200, "");
  stalls.pieces = {"first piece", "never read"};
  stalls.before_piece = [&](std::size_t) { gate.wait(); };
  LoopbackHttpServer server([&](const SeenRequest&) { return stalls; });
  OpenOnExit release(gate);

  for (const bool at_head : {true, false}) {
    SCOPED_TRACE(at_head ? "refused at the head" : "refused mid-body");
    HttpGetRequest request;
    request.url = server.origin() + "/file";
    request.plain_http_origin = server.origin();
    std::string body;
    HttpHandlers handlers;
    handlers.on_head = [&](const HttpHead& head) -> Result<void> {
      EXPECT_EQ(head.status, 200);
      EXPECT_EQ(head.content_length, std::string("first piecenever read").size());
      if (at_head) return fail("refused head");
      return {};
    };
    handlers.on_body = [&](std::string_view piece) -> Result<void> {
      body.append(piece);
      return fail("refused body");
    };
    const auto result = http_get(request, handlers);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, HttpFailureKind::Handler);
    EXPECT_EQ(result.error().text, at_head ? "refused head" : "refused body");
    EXPECT_EQ(body, at_head ? "" : "first piece");
    EXPECT_EQ(children(), std::vector<std::string>{});
  }
}

// Headers, agent and limits reach the server through the transfer program's
// arguments whole, spaces and colons included.
TEST(HttpGet, RequestReachesTheServerWhole) {
  std::vector<SeenRequest> seen;
  std::mutex mutex;
  LoopbackHttpServer server([&](const SeenRequest& r) {
    std::lock_guard lock(mutex);
    seen.push_back(r);
    return Reply::text(200, "body");
  });
  HttpGetRequest request;
  request.url = server.origin() + "/version-lab.json?q=1";
  request.plain_http_origin = server.origin();
  request.user_agent = "Agent With Spaces/1.0";
  request.headers = {"X-First: one two", "Accept:", "X-Empty;"};
  Received got;
  ASSERT_TRUE(http_get(request, recording(got)).has_value());
  EXPECT_EQ(got.body, "body");
  ASSERT_EQ(got.heads.size(), 1u);
  EXPECT_EQ(got.heads[0].content_length, 4u);
  std::lock_guard lock(mutex);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/version-lab.json?q=1");
  EXPECT_EQ(seen[0].header("user-agent"), "Agent With Spaces/1.0");
  EXPECT_EQ(seen[0].header("x-first"), "one two");
  EXPECT_EQ(seen[0].header("accept"), std::nullopt);
  EXPECT_EQ(seen[0].header("x-empty"), "");
}

}  // namespace
}  // namespace pellum
