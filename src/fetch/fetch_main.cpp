// pellum-lab-fetch: one HTTP request/response exchange on libcurl, run by the
// program's HTTP client (core/update/http_client.cpp) for each hop of a
// transfer. The request comes as arguments (see core/update/fetch_frames.h for
// their order); the answer goes to standard output as frames. Redirects are
// reported, not followed: the caller decides whether the next address may be
// fetched. Exits 0 once the final frame is written, 1 when its output is gone.
#include "core/update/fetch_frames.h"

#include <curl/curl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace ff = pellum::fetch_frames;

// Header and payload in one write where the pipe takes them whole.
bool send_frame(char type, std::string_view payload) {
  unsigned char header[ff::kHeaderSize];
  ff::put_header(header, type, static_cast<std::uint32_t>(payload.size()));
  iovec parts[2] = {{header, sizeof header}, {const_cast<char*>(payload.data()), payload.size()}};
  int first = 0;
  while (first < 2) {
    const ssize_t n = ::writev(STDOUT_FILENO, parts + first, 2 - first);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    auto left = static_cast<std::size_t>(n);
    while (first < 2 && left >= parts[first].iov_len) left -= parts[first++].iov_len;
    if (first < 2) {
      parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + left;
      parts[first].iov_len -= left;
    }
  }
  return true;
}

[[noreturn]] void finish(char type, std::string_view payload) { std::exit(send_frame(type, payload) ? 0 : 1); }

[[noreturn]] void fail(char kind, std::string_view text) {
  std::string payload(1, kind);
  payload.append(text);
  finish(ff::kFailure, payload);
}

bool iequals_prefix(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char a = text[i];
    char b = prefix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

std::string_view trim_header_value(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r' || v.back() == '\n'))
    v.remove_suffix(1);
  return v;
}

template <typename T>
std::optional<T> number(std::string_view text) {
  T value{};
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// One request/response exchange. libcurl reports header lines of every
// response it sees (1xx included); the blank line closes a head.
struct Exchange {
  CURL* curl = nullptr;
  std::optional<std::uint64_t> content_length;
  bool saw_location = false;
  bool head_done = false;    // the final head was sent on
  bool is_redirect = false;  // this exchange ends in a redirect; its body is dropped
  bool output_gone = false;  // the caller closed the stream

  static size_t on_header(char* data, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<Exchange*>(self_ptr);
    const size_t n = size * count;
    std::string_view line(data, n);
    if (iequals_prefix(line, "HTTP/")) {
      // A new response head starts (after a 100 Continue, for instance).
      self->content_length.reset();
      self->saw_location = false;
      return n;
    }
    if (line == "\r\n" || line == "\n") return self->end_of_head() ? n : 0;
    if (iequals_prefix(line, "content-length:")) {
      if (auto length = number<std::uint64_t>(trim_header_value(line.substr(15)))) self->content_length = length;
    } else if (iequals_prefix(line, "location:")) {
      self->saw_location = !trim_header_value(line.substr(9)).empty();
    }
    return n;
  }

  bool end_of_head() {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) return true;
    if (status >= 300 && status < 400 && saw_location) {
      is_redirect = true;
      return true;
    }
    head_done = true;
    const std::string head = std::to_string(status) + " " + std::to_string(content_length.value_or(0));
    if (!send_frame(ff::kHead, head)) output_gone = true;
    return !output_gone;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<Exchange*>(self_ptr);
    const size_t n = size * count;
    if (self->is_redirect || !self->head_done) return n;
    if (!send_frame(ff::kBody, std::string_view(data, n))) {
      self->output_gone = true;
      return CURL_WRITEFUNC_ERROR;
    }
    return n;
  }
};

struct Curl {
  CURL* handle = curl_easy_init();
  curl_slist* headers = nullptr;
  ~Curl() {
    curl_slist_free_all(headers);
    if (handle != nullptr) curl_easy_cleanup(handle);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < ff::kFirstHeader) fail(ff::kFailSetup, "HTTP 下载程序的参数不全");
  const std::string_view plain_http_origin = argv[ff::kPlainHttpOrigin];
  const auto connect_ms = number<long>(argv[ff::kConnectTimeoutMs]);
  const auto low_speed_bytes = number<long>(argv[ff::kLowSpeedBytes]);
  const auto low_speed_seconds = number<long>(argv[ff::kLowSpeedSeconds]);
  if (!connect_ms || !low_speed_bytes || !low_speed_seconds) fail(ff::kFailSetup, "HTTP 下载程序的参数无效");

  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) fail(ff::kFailSetup, "无法创建 HTTP 客户端");
  Curl curl;
  if (curl.handle == nullptr) fail(ff::kFailSetup, "无法创建 HTTP 客户端");
  for (int i = ff::kFirstHeader; i < argc; ++i) {
    curl_slist* grown = curl_slist_append(curl.headers, argv[i]);
    if (grown == nullptr) fail(ff::kFailSetup, "无法创建 HTTP 客户端");
    curl.headers = grown;
  }

  Exchange exchange;
  exchange.curl = curl.handle;
  char error_buffer[CURL_ERROR_SIZE] = {};
  const char* protocols = plain_http_origin.empty() ? "https" : "http,https";
  CURL* h = curl.handle;
  const CURLcode setup[] = {
      curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer),
      curl_easy_setopt(h, CURLOPT_URL, argv[ff::kUrl]),
      curl_easy_setopt(h, CURLOPT_USERAGENT, argv[ff::kUserAgent]),
      curl_easy_setopt(h, CURLOPT_HTTPHEADER, curl.headers),
      curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols),
      curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L),
      curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L),
      curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Exchange::on_header),
      curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange),
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Exchange::on_body),
      curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange),
      curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, *connect_ms),
      // Also covers the wait for the response head: a site that accepts the
      // connection and never answers is given up like one that stalls mid-body.
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, *low_speed_bytes),
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, *low_speed_seconds),
  };
  for (CURLcode code : setup)
    if (code != CURLE_OK) fail(ff::kFailSetup, curl_easy_strerror(code));
  // The plain-HTTP exception exists for a loopback test server, which a proxy
  // from the environment could not reach.
  if (!plain_http_origin.empty()) {
    if (CURLcode code = curl_easy_setopt(h, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1"); code != CURLE_OK)
      fail(ff::kFailSetup, curl_easy_strerror(code));
  }

  // A POST's body, given in hex digits.
  const std::string_view post_hex = argv[ff::kPostBodyHex];
  if (!post_hex.empty()) {
    std::string body;
    const auto digit = [](char c) { return c >= 'a' ? c - 'a' + 10 : c - '0'; };
    if (post_hex.size() % 2 != 0) fail(ff::kFailSetup, "HTTP 下载程序的参数无效");
    for (std::size_t i = 0; i < post_hex.size(); i += 2)
      body.push_back(static_cast<char>(digit(post_hex[i]) * 16 + digit(post_hex[i + 1])));
    const CURLcode post[] = {
        curl_easy_setopt(h, CURLOPT_POST, 1L),
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())),
        curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, body.data()),
    };
    for (CURLcode failed : post)
      if (failed != CURLE_OK) fail(ff::kFailSetup, curl_easy_strerror(failed));
  }

  const CURLcode code = curl_easy_perform(h);
  if (exchange.output_gone) return 1;
  if (code != CURLE_OK)
    fail(exchange.head_done ? ff::kFailBody : ff::kFailNoResponse,
         error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code));
  if (exchange.is_redirect) {
    char* next = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next);
    if (next == nullptr) fail(ff::kFailNoResponse, "重定向地址无效");
    finish(ff::kRedirect, next);
  }
  if (!exchange.head_done) fail(ff::kFailNoResponse, "服务器没有返回响应");
  finish(ff::kEnd, {});
}
