// A small HTTP/1.1 server on 127.0.0.1 for tests: one thread per connection,
// every response closes its connection. A handler decides each reply; replies
// can stream their body in pauses, leave the length unannounced, or break off.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace pellum::testing {

// What the server keeps of one request: the split request line and the headers. A request body is
// not stored.
struct SeenRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case

  // The lookup is exact, so "range" finds a header that "Range" would miss. A header sent without
  // a value gives an empty string, not nullopt.
  [[nodiscard]] std::optional<std::string> header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    if (it == headers.end()) return std::nullopt;
    return it->second;
  }
};

struct Reply {
  enum class Length {
    Announced,  // Content-Length: sum of the pieces (or `announced_length`)
    Chunked,    // Transfer-Encoding: chunked, no length
  };

  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::string> pieces;
  // The whole sequence repeats: pieces A and B with repeat 3 go out as ABABAB, and the computed
  // Content-Length counts all six.
  std::size_t repeat = 1;              // sends the pieces this many times over (large bodies)
  std::chrono::milliseconds pause{0};  // before each piece after the first
  Length length = Length::Announced;
  std::optional<std::size_t> announced_length;  // more than sent: the body breaks off
  // The index runs on through the repeats, so two pieces with repeat 3 give calls for 1 to 5. It
  // runs after the pause, on the connection's own thread, and may block without holding up other
  // connections.
  std::function<void(std::size_t)> before_piece;  // runs before piece i > 0 (a test can stall there)

  static Reply text(int status, std::string body) {
    Reply r;
    r.status = status;
    r.pieces = {std::move(body)};
    return r;
  }
  // Has no pieces, so it goes out with Content-Length: 0.
  static Reply redirect(int status, std::string location) {
    Reply r;
    r.status = status;
    r.headers = {{"Location", std::move(location)}};
    return r;
  }
};

// Holds requests until the test opens it (to keep a transfer running).
class Gate {
 public:
  // The predicate covers spurious wakeups and a gate opened before the wait began. A gate never
  // closes again, so later waiters pass straight through.
  void wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return open_; });
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Opens a gate when it goes out of scope; declared after the servers whose
// handlers wait on the gate, it lets them finish before they are joined.
class OpenOnExit {
 public:
  explicit OpenOnExit(Gate& gate) : gate_(gate) {}
  OpenOnExit(const OpenOnExit&) = delete;
  OpenOnExit& operator=(const OpenOnExit&) = delete;
  ~OpenOnExit() { gate_.open(); }

 private:
  // Held by reference: the gate must outlive this object.
  Gate& gate_;
};

// The constructor listens and starts the acceptor thread, which gives each connection a worker
// running serve(): read one request, record it, ask the handler, send the reply, close. Handlers
// run at the same time on different threads, so state they share needs its own locking. The
// destructor joins every worker and so blocks until handlers return and clients close their ends.
class LoopbackHttpServer {
 public:
  using Handler = std::function<Reply(const SeenRequest&)>;

  explicit LoopbackHttpServer(Handler handler) : handler_(std::move(handler)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, so servers can run side by side; getsockname then
    // reads back the number chosen.
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 16) != 0)
      throw std::runtime_error("bind/listen");
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started in the body because the mutex and the worker list are declared after acceptor_ and
    // must exist before the loop uses them.
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~LoopbackHttpServer() {
    // Set before the shutdown, which wakes the blocked accept4 with an error; the loop then sees
    // the flag and returns instead of retrying.
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    acceptor_.join();
    ::close(listen_fd_);
    std::vector<std::thread> workers;
    {
      std::lock_guard lock(mutex_);
      // The workers are joined outside the lock, since serve() takes the same mutex to record its
      // request and would deadlock. The acceptor has already ended, so no worker is added after
      // the swap.
      workers.swap(workers_);
    }
    for (auto& worker : workers) worker.join();
  }

  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  [[nodiscard]] std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  [[nodiscard]] int port() const { return port_; }

  [[nodiscard]] std::vector<SeenRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // Waits until `count` requests have arrived (their handlers may still run).
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
  }

 private:
  void accept_loop() {
    while (!stopping_) {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (stopping_) return;
        continue;
      }
      std::lock_guard lock(mutex_);
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  }

  static bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
      // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into
      // an error return instead of a SIGPIPE that would end the test program.
      const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  static std::optional<SeenRequest> read_request(int fd) {
    std::string raw;
    char buffer[4096];
    // Headers may arrive split over several reads, so bytes are gathered until the blank line. If
    // the client closes before that, no request is recorded and the handler is not called.
    while (raw.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return std::nullopt;
      raw.append(buffer, static_cast<std::size_t>(n));
    }
    SeenRequest request;
    std::size_t line_end = raw.find("\r\n");
    const std::string first = raw.substr(0, line_end);
    const auto sp1 = first.find(' ');
    const auto sp2 = first.find(' ', sp1 + 1);
    request.method = first.substr(0, sp1);
    request.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t pos = line_end + 2;
    while (true) {
      line_end = raw.find("\r\n", pos);
      if (line_end == pos || line_end == std::string::npos) break;
      const std::string line = raw.substr(pos, line_end - pos);
      const auto colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        std::string value = line.substr(colon + 1);
        // Strips leading spaces only; a value of nothing but spaces becomes empty, as npos erases
        // it all.
        value.erase(0, value.find_first_not_of(' '));
        // A repeated header name keeps the last value.
        request.headers[name] = value;
      }
      pos = line_end + 2;
    }
    return request;
  }

  void serve(int fd) {
    if (auto request = read_request(fd)) {
      {
        std::lock_guard lock(mutex_);
        // Recorded before the handler runs, so a test can wait for a request whose handler is
        // still held at a gate.
        requests_.push_back(*request);
      }
      arrived_.notify_all();
      const Reply reply = handler_(*request);

      std::size_t body_size = 0;
      for (const auto& piece : reply.pieces) body_size += piece.size() * reply.repeat;
      std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " Status\r\nConnection: close\r\n";
      for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
      // Replies with these statuses carry no Content-Length.
      const bool bodiless = reply.status == 204 || reply.status == 304 || (reply.status >= 100 && reply.status < 200);
      if (reply.length == Reply::Length::Chunked)
        head += "Transfer-Encoding: chunked\r\n";
      else if (!bodiless)
        head += "Content-Length: " + std::to_string(reply.announced_length.value_or(body_size)) + "\r\n";
      head += "\r\n";

      bool ok = send_all(fd, head);
      const std::size_t count = reply.pieces.size() * reply.repeat;
      for (std::size_t i = 0; ok && i < count; ++i) {
        if (i > 0 && reply.pause.count() > 0) std::this_thread::sleep_for(reply.pause);
        if (i > 0 && reply.before_piece) reply.before_piece(i);
        const std::string& piece = reply.pieces[i % reply.pieces.size()];
        if (reply.length == Reply::Length::Chunked) {
          // A chunk of size zero marks the end of a chunked body, so an empty piece must not be
          // sent as one.
          if (piece.empty()) continue;
          char size[32];
          // Chunk sizes are hexadecimal: a piece of 26 bytes is preceded by "1a".
          std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
          ok = send_all(fd, size) && send_all(fd, piece) && send_all(fd, "\r\n");
        } else {
          ok = send_all(fd, piece);
        }
      }
      if (ok && reply.length == Reply::Length::Chunked) send_all(fd, "0\r\n\r\n");
    }
    ::shutdown(fd, SHUT_WR);
    // Drain until the client closes, so it reads the whole reply before the reset.
    char sink[512];
    while (::recv(fd, sink, sizeof sink, 0) > 0) {
    }
    ::close(fd);
  }

  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<SeenRequest> requests_;
  std::vector<std::thread> workers_;
};

}  // namespace pellum::testing
