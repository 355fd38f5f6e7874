// A small blocking HTTP GET for the updater. Each hop runs in a process of its
// own (pellum-lab-fetch, on libcurl), so the window's process never maps the
// HTTP and TLS libraries. Redirects are followed here rather than in that
// process so that every hop passes the same address rule: TLS with certificate
// verification, except for one plain-HTTP origin that automation builds may
// name for a local test server.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace pellum {

inline constexpr int kMaxRedirects = 10;

// When a transfer is given up instead of waiting for ever on a site that
// accepted the connection and then went quiet.
struct HttpLimits {
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(20)};  // name lookup and connection
  long low_speed_bytes = 1024;                                          // fewer bytes a second than this...
  std::chrono::seconds low_speed_time{30};                              // ...for this long ends the transfer
};

struct HttpGetRequest {
  std::string url;
  std::vector<std::string> headers;  // "Name: value"; "Name:" removes a header libcurl adds itself
  std::string user_agent;
  // Origin ("http://host:port") that may be reached without TLS; empty allows HTTPS only.
  std::string plain_http_origin;
  HttpLimits limits;
  // Sent as a POST when not empty (with the headers that say what it is); a
  // redirect sends it again to the next address.
  std::string post_body;
};

struct HttpHead {
  long status = 0;
  std::uint64_t content_length = 0;  // 0 when the response announced none
};

enum class HttpFailureKind {
  ClientSetup,  // the client could not be created or configured
  NoResponse,   // not sent, refused address, connection failure, no final response head
  Body,         // the body broke off after the head arrived
  Handler,      // on_head or on_body refused; the text is theirs
};

struct HttpFailure {
  HttpFailureKind kind;
  std::string text;
  // A handler's failure keeps its own kind (a full disk while the body is written).
  FailureKind handler_kind = FailureKind::failed;
};

struct HttpHandlers {
  // Called once with the final response's head (redirect hops never reach it);
  // a failure ends the transfer before the body is read.
  std::function<Result<void>(const HttpHead&)> on_head;
  // Called for each piece of the body in arrival order.
  std::function<Result<void>(std::string_view)> on_body;
};

// True when `url` may be fetched: it begins with "https://", or it lies on
// `plain_http_origin` (the exact origin, followed by "/", "?", "#" or nothing).
[[nodiscard]] bool http_address_allowed(std::string_view url, std::string_view plain_http_origin);

// Fetches `request.url`, following up to kMaxRedirects redirects, and streams
// the final response through `handlers`. Succeeds once the whole body was passed on.
// Each hop runs the transfer program found beside the running executable
// (in a build tree) or in the program's private executables folder.
[[nodiscard]] std::expected<void, HttpFailure> http_get(const HttpGetRequest& request, const HttpHandlers& handlers);

// http_get through the transfer program at `program` (an absolute path).
[[nodiscard]] std::expected<void, HttpFailure> http_get_through(const std::string& program,
                                                                const HttpGetRequest& request,
                                                                const HttpHandlers& handlers);

}  // namespace pellum
