#include "core/update/http_client.h"

#include "core/base/c_owner.h"
#include "core/base/os_error.h"

#include <curl/curl.h>

#include <charconv>
#include <memory>
#include <mutex>
#include <optional>

namespace pellum {
namespace {

using CurlEasy = COwner<CURL, curl_easy_cleanup>;
using CurlList = COwner<curl_slist, curl_slist_free_all>;

void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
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

// One request/response exchange. libcurl reports header lines of every
// response it sees (1xx included); the blank line closes a head.
struct Exchange {
  CURL* curl = nullptr;
  const HttpHandlers* handlers = nullptr;

  std::optional<std::uint64_t> content_length;
  bool saw_location = false;
  bool head_done = false;     // the final head was handed to on_head
  bool is_redirect = false;   // this exchange ends in a redirect; its body is dropped
  std::optional<std::string> handler_error;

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
      auto value = trim_header_value(line.substr(15));
      std::uint64_t length = 0;
      auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
      if (ec == std::errc() && ptr == value.data() + value.size()) self->content_length = length;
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
    if (handlers->on_head) {
      auto ok = handlers->on_head(HttpHead{status, content_length.value_or(0)});
      if (!ok) {
        handler_error = ok.error();
        return false;
      }
    }
    return true;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<Exchange*>(self_ptr);
    const size_t n = size * count;
    if (self->is_redirect || !self->head_done) return n;
    if (self->handlers->on_body) {
      auto ok = self->handlers->on_body(std::string_view(data, n));
      if (!ok) {
        self->handler_error = ok.error();
        return CURL_WRITEFUNC_ERROR;
      }
    }
    return n;
  }
};

std::unexpected<HttpFailure> failure(HttpFailureKind kind, std::string text) {
  return std::unexpected(HttpFailure{kind, std::move(text)});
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
  ensure_curl_initialised();
  CurlEasy curl(curl_easy_init());
  if (!curl) return failure(HttpFailureKind::ClientSetup, "无法创建 HTTP 客户端");

  CurlList headers;
  for (const auto& header : request.headers) {
    curl_slist* grown = curl_slist_append(headers.get(), header.c_str());
    if (grown == nullptr) return failure(HttpFailureKind::ClientSetup, "无法创建 HTTP 客户端");
    (void)headers.release();
    headers.reset(grown);
  }

  char error_buffer[CURL_ERROR_SIZE] = {};
  const char* protocols = request.plain_http_origin.empty() ? "https" : "http,https";
  CURL* h = curl.get();
  const CURLcode setup[] = {
      curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer),
      curl_easy_setopt(h, CURLOPT_USERAGENT, request.user_agent.c_str()),
      curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()),
      curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols),
      curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L),
      // Worker threads must not receive the signals libcurl otherwise uses for DNS timeouts.
      curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L),
      curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Exchange::on_header),
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Exchange::on_body),
      curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.limits.connect_timeout.count())),
      // Also covers the wait for the response head: a site that accepts the
      // connection and never answers is given up like one that stalls mid-body.
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, request.limits.low_speed_bytes),
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.limits.low_speed_time.count())),
  };
  for (CURLcode code : setup)
    if (code != CURLE_OK) return failure(HttpFailureKind::ClientSetup, curl_easy_strerror(code));
  // The plain-HTTP exception exists for a loopback test server, which a proxy
  // from the environment could not reach.
  if (!request.plain_http_origin.empty()) {
    if (CURLcode code = curl_easy_setopt(h, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1"); code != CURLE_OK)
      return failure(HttpFailureKind::ClientSetup, curl_easy_strerror(code));
  }

  std::string url = request.url;
  for (int hop = 0;; ++hop) {
    if (!http_address_allowed(url, request.plain_http_origin))
      return failure(HttpFailureKind::NoResponse, "拒绝访问非 HTTPS 地址 " + fs_text(url));

    Exchange exchange;
    exchange.curl = h;
    exchange.handlers = &handlers;
    error_buffer[0] = '\0';
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange);
    const CURLcode code = curl_easy_perform(h);

    if (exchange.handler_error) return failure(HttpFailureKind::Handler, *exchange.handler_error);
    if (code != CURLE_OK) {
      // libcurl may quote raw bytes of an address in its text; the page needs UTF-8.
      std::string text = fs_text(error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code));
      return failure(exchange.head_done ? HttpFailureKind::Body : HttpFailureKind::NoResponse, text);
    }
    if (exchange.is_redirect) {
      if (hop >= kMaxRedirects)
        return failure(HttpFailureKind::NoResponse,
                       "Maximum (" + std::to_string(kMaxRedirects) + ") redirects followed");
      char* next = nullptr;
      curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next);
      if (next == nullptr) return failure(HttpFailureKind::NoResponse, "重定向地址无效");
      url = next;
      continue;
    }
    if (!exchange.head_done) return failure(HttpFailureKind::NoResponse, "服务器没有返回响应");
    return {};
  }
}

}  // namespace pellum
