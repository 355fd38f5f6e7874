#include "core/update/http_client.h"

#include "core/base/os_error.h"
#include "core/update/fetch_frames.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <optional>

extern char** environ;

// The transfer program's file name and where it is installed, relative to the
// executables' folder; the build defines both.
#ifndef PELLUM_FETCH_PROGRAM_FILE
#define PELLUM_FETCH_PROGRAM_FILE "pellum-lab-fetch"
#endif
#ifndef PELLUM_FETCH_PROGRAM_INSTALLED_DIR
#define PELLUM_FETCH_PROGRAM_INSTALLED_DIR "../libexec/pellum-lab"
#endif

namespace pellum {
namespace {

namespace ff = fetch_frames;

std::unexpected<HttpFailure> failure(HttpFailureKind kind, std::string text) {
  return std::unexpected(HttpFailure{kind, std::move(text)});
}

std::unexpected<HttpFailure> handler_failure(Failure refused) {
  return std::unexpected(HttpFailure{HttpFailureKind::Handler, std::move(refused.text), refused.kind});
}

// The transfer program: installed, in the private executables folder; in a
// build tree, beside the executables.
std::optional<std::string> fetch_program_path() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  const auto folder = exe.parent_path();
  for (const auto& candidate :
       {(folder / PELLUM_FETCH_PROGRAM_INSTALLED_DIR / PELLUM_FETCH_PROGRAM_FILE).lexically_normal(),
        folder / PELLUM_FETCH_PROGRAM_FILE})
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  return std::nullopt;
}

// One running transfer process and the read end of its output. Whatever way
// the hop ends, the process is killed (a no-op once it has exited) and reaped.
class FetchProcess {
 public:
  FetchProcess() = default;
  FetchProcess(const FetchProcess&) = delete;
  FetchProcess& operator=(const FetchProcess&) = delete;
  ~FetchProcess() { end(); }

  // The exit status; -1 when it could not be read.
  int end() {
    if (out_ >= 0) ::close(out_);
    out_ = -1;
    if (pid_ <= 0) return status_;
    ::kill(pid_, SIGKILL);
    int status = 0;
    pid_t got;
    do got = ::waitpid(pid_, &status, 0);
    while (got < 0 && errno == EINTR);
    status_ = got == pid_ ? status : -1;
    pid_ = 0;
    return status_;
  }

  // Starts `program` with `args`; its output is read through read_frame.
  Result<void> start(const std::string& program, const std::vector<std::string>& args) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail(os_failure(errno, "无法启动 HTTP 下载程序："));
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // Standard input from /dev/null, output into the pipe, the error stream
    // shared; no other descriptor of this process reaches the child.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    // The calling thread may block signals or the program ignore SIGPIPE; the
    // child starts with neither, so a closed stream ends it.
    sigset_t none;
    sigset_t pipe_only;
    sigemptyset(&none);
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &pipe_only);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    const int code = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(pipe_fds[1]);
    if (code != 0) {
      ::close(pipe_fds[0]);
      return fail(os_failure(code, "无法启动 HTTP 下载程序 " + fs_text(program) + "："));
    }
    pid_ = pid;
    out_ = pipe_fds[0];
    // A larger pipe lets the process run ahead of the handlers by more than a
    // few of libcurl's pieces; where the system refuses, the default serves.
    ::fcntl(out_, F_SETPIPE_SZ, static_cast<int>(kReadSize));
    return {};
  }

  enum class Read { Frame, Closed, Garbage, Silent };

  // The next frame, waiting at most `quiet_limit` for each read. The payload
  // stays valid until the next call.
  Read read_frame(char& type, std::string_view& payload, std::chrono::milliseconds quiet_limit) {
    for (;;) {
      const std::size_t have = end_ - begin_;
      std::size_t need = ff::kHeaderSize;
      if (have >= ff::kHeaderSize) {
        const auto* header = reinterpret_cast<const unsigned char*>(buffer_.data() + begin_);
        const std::uint32_t length = ff::read_length(header);
        if (length > ff::kMaxPayload) return Read::Garbage;
        need += length;
        if (have >= need) {
          type = static_cast<char>(header[0]);
          payload = std::string_view(buffer_.data() + begin_ + ff::kHeaderSize, length);
          begin_ += need;
          return Read::Frame;
        }
      }
      // Room for the whole frame after what is held, then read what is there.
      if (begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, have);
        begin_ = 0;
        end_ = have;
      }
      if (buffer_.size() < std::max(need, kReadSize)) buffer_.resize(std::max(need, kReadSize));
      if (auto got = fill(quiet_limit); got != Read::Frame)
        // The stream may end between frames (the process stopped), not inside one.
        return got == Read::Closed && have > 0 ? Read::Garbage : got;
    }
  }

 private:
  static constexpr std::size_t kReadSize = 256 * 1024;

  Read fill(std::chrono::milliseconds quiet_limit) {
    for (;;) {
      pollfd waiting{out_, POLLIN, 0};
      const int ready = ::poll(&waiting, 1, static_cast<int>(quiet_limit.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) return Read::Silent;
      const ssize_t n = ::read(out_, buffer_.data() + end_, buffer_.size() - end_);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Read::Closed;
      end_ += static_cast<std::size_t>(n);
      return Read::Frame;
    }
  }

  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  pid_t pid_ = 0;
  int out_ = -1;
  int status_ = -1;
};

std::string ended_text(int status) {
  if (status >= 0 && WIFSIGNALED(status) && WTERMSIG(status) != SIGKILL)
    return "HTTP 下载程序意外结束（信号 " + std::to_string(WTERMSIG(status)) + "）";
  if (status >= 0 && WIFEXITED(status))
    return "HTTP 下载程序意外结束（退出码 " + std::to_string(WEXITSTATUS(status)) + "）";
  return "HTTP 下载程序意外结束";
}

std::optional<HttpHead> parse_head(std::string_view text) {
  const auto space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  HttpHead head;
  const std::string_view status = text.substr(0, space);
  const std::string_view length = text.substr(space + 1);
  auto [p1, e1] = std::from_chars(status.data(), status.data() + status.size(), head.status);
  auto [p2, e2] = std::from_chars(length.data(), length.data() + length.size(), head.content_length);
  if (e1 != std::errc() || p1 != status.data() + status.size() || e2 != std::errc() ||
      p2 != length.data() + length.size())
    return std::nullopt;
  return head;
}

std::vector<std::string> fetch_arguments(const std::string& url, const HttpGetRequest& request) {
  std::vector<std::string> args(ff::kFirstHeader - 1);
  args[ff::kUrl - 1] = url;
  args[ff::kUserAgent - 1] = request.user_agent;
  args[ff::kPlainHttpOrigin - 1] = request.plain_http_origin;
  args[ff::kConnectTimeoutMs - 1] = std::to_string(request.limits.connect_timeout.count());
  args[ff::kLowSpeedBytes - 1] = std::to_string(request.limits.low_speed_bytes);
  args[ff::kLowSpeedSeconds - 1] = std::to_string(request.limits.low_speed_time.count());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string& body = args[ff::kPostBodyHex - 1];
  for (const char c : request.post_body) {
    body.push_back(kHex[static_cast<unsigned char>(c) >> 4]);
    body.push_back(kHex[static_cast<unsigned char>(c) & 15]);
  }
  args.insert(args.end(), request.headers.begin(), request.headers.end());
  return args;
}

// What one hop ended in: the next address, or the end of the transfer.
struct HopEnd {
  std::optional<std::string> redirect;
};

std::expected<HopEnd, HttpFailure> run_hop(const std::string& program, const std::string& url,
                                           const HttpGetRequest& request, const HttpHandlers& handlers) {
  FetchProcess process;
  if (auto started = process.start(program, fetch_arguments(url, request)); !started)
    return failure(HttpFailureKind::ClientSetup, started.error().text);
  // The process's own limits end a quiet exchange with a failure frame well
  // before this; it only guards against a process that hangs.
  const auto quiet_limit = request.limits.connect_timeout +
                           std::chrono::duration_cast<std::chrono::milliseconds>(request.limits.low_speed_time) +
                           std::chrono::seconds(15);
  bool head_done = false;
  const auto broken = [&](std::string text) {
    return failure(head_done ? HttpFailureKind::Body : HttpFailureKind::NoResponse, std::move(text));
  };
  char type = 0;
  std::string_view payload;
  for (;;) {
    switch (process.read_frame(type, payload, quiet_limit)) {
      case FetchProcess::Read::Frame: break;
      case FetchProcess::Read::Closed: return broken(ended_text(process.end()));
      case FetchProcess::Read::Garbage: return broken("HTTP 下载程序返回了无效数据");
      case FetchProcess::Read::Silent: return broken("HTTP 下载程序没有响应");
    }
    switch (type) {
      case ff::kHead: {
        const auto head = parse_head(payload);
        if (!head || head_done) return broken("HTTP 下载程序返回了无效数据");
        head_done = true;
        if (handlers.on_head) {
          if (auto ok = handlers.on_head(*head); !ok) return handler_failure(ok.error());
        }
        break;
      }
      case ff::kBody:
        if (!head_done) return broken("HTTP 下载程序返回了无效数据");
        if (handlers.on_body) {
          if (auto ok = handlers.on_body(payload); !ok) return handler_failure(ok.error());
        }
        break;
      case ff::kRedirect:
        if (head_done || payload.empty()) return broken("HTTP 下载程序返回了无效数据");
        return HopEnd{std::string(payload)};
      case ff::kEnd:
        if (!head_done) return broken("HTTP 下载程序返回了无效数据");
        return HopEnd{};
      case ff::kFailure: {
        if (payload.empty()) return broken("HTTP 下载程序返回了无效数据");
        // libcurl may quote raw bytes of an address in its text; the page needs UTF-8.
        std::string text = fs_text(payload.substr(1));
        switch (payload[0]) {
          case ff::kFailSetup: return failure(HttpFailureKind::ClientSetup, std::move(text));
          case ff::kFailNoResponse: return failure(HttpFailureKind::NoResponse, std::move(text));
          case ff::kFailBody: return failure(HttpFailureKind::Body, std::move(text));
        }
        return broken("HTTP 下载程序返回了无效数据");
      }
      default: return broken("HTTP 下载程序返回了无效数据");
    }
  }
}

}  // namespace

bool http_address_allowed(std::string_view url, std::string_view plain_http_origin) {
  if (url.starts_with("https://")) return true;
  if (plain_http_origin.empty() || !plain_http_origin.starts_with("http://")) return false;
  if (!url.starts_with(plain_http_origin)) return false;
  const std::string_view rest = url.substr(plain_http_origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::expected<void, HttpFailure> http_get(const HttpGetRequest& request, const HttpHandlers& handlers) {
  const auto program = fetch_program_path();
  if (!program) return failure(HttpFailureKind::ClientSetup, "找不到 HTTP 下载程序 " PELLUM_FETCH_PROGRAM_FILE);
  return http_get_through(*program, request, handlers);
}

std::expected<void, HttpFailure> http_get_through(const std::string& program, const HttpGetRequest& request,
                                                  const HttpHandlers& handlers) {
  std::string url = request.url;
  for (int hop = 0;; ++hop) {
    if (!http_address_allowed(url, request.plain_http_origin))
      return failure(HttpFailureKind::NoResponse, "拒绝访问非 HTTPS 地址 " + fs_text(url));
    auto ended = run_hop(program, url, request, handlers);
    if (!ended) return std::unexpected(std::move(ended.error()));
    if (!ended->redirect) return {};
    if (hop >= kMaxRedirects)
      return failure(HttpFailureKind::NoResponse, "Maximum (" + std::to_string(kMaxRedirects) + ") redirects followed");
    url = std::move(*ended->redirect);
  }
}

}  // namespace pellum
