/*
 * Builds an RFC 3161 query with the sign module, posts it to an authority and has the module check
 * the answer. request_timestamp runs the whole path and uses one nonce for both the query and the
 * check, which ties the reply to this request. The module hands its output back through the append
 * callback into strings owned by the caller.
 */
#include "core/sign/timestamp.h"

#include <random>

#include "core/sign/sign_module.h"
#include "core/sign/signing.h"
#include "core/update/http_client.h"

namespace pellum {
namespace {

constexpr std::size_t kNonceBytes = 16;
// 1 MiB (1048576 bytes); a reply of exactly that size is still taken.
constexpr std::size_t kLargestReply = 1u << 20;

// `sink` must point to a std::string. Output that arrives in several pieces adds up in order.
void append(void* sink, const char* bytes, std::size_t size) { static_cast<std::string*>(sink)->append(bytes, size); }

const unsigned char* bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// The two masks put the first byte between 0x40 and 0x7f: 0x83 becomes 0xc3, then 0x43. That
// leaves 126 of the 128 bits random.
std::string fresh_nonce() {
  std::random_device device;
  // The standard does not allow character types for this distribution, hence int and the cast
  // below.
  std::uniform_int_distribution<int> byte(0, 255);
  std::string nonce(kNonceBytes, '\0');
  for (auto& c : nonce) c = static_cast<char>(byte(device));
  nonce[0] = static_cast<char>(nonce[0] | 0x40);  // no leading zero byte, so the integer keeps its length
  nonce[0] = static_cast<char>(nonce[0] & 0x7f);  // and positive
  return nonce;
}

// The origin of a plain-HTTP address ("http://host:port"), which RFC 3161
// allows: the token carries its own proof. Empty for any other address.
std::string plain_origin(const std::string& url) {
  constexpr std::string_view kScheme = "http://";
  if (!url.starts_with(kScheme)) return {};
  // The search starts behind the scheme so that its own slashes do not count. With no path, query
  // or fragment, `end` is npos and the whole address is kept.
  const auto end = url.find_first_of("/?#", kScheme.size());
  return url.substr(0, end);
}

}  // namespace

Result<std::string> timestamp_request(std::string_view digest, std::string_view nonce) {
  // The module receives the digest without a length, so its size has to be settled here.
  if (digest.size() != 32) return fail(FailureKind::invalid, "时间戳需要 32 字节的 SHA-256");
  const SignModule* module = loaded_sign_module();
  if (module == nullptr) return fail(FailureKind::unavailable, "签名模块不可用");
  std::string der;
  if (module->ts_request(bytes(digest), bytes(nonce), nonce.size(), &append, &der) != 1)
    return fail("无法生成时间戳请求");
  return der;
}

Result<TimestampToken> check_timestamp(std::string_view digest, std::string_view nonce, std::string_view reply,
                                       bool is_token, std::string_view trust_pem) {
  if (digest.size() != 32) return fail(FailureKind::invalid, "时间戳需要 32 字节的 SHA-256");
  const SignModule* module = loaded_sign_module();
  if (module == nullptr) return fail(FailureKind::unavailable, "签名模块不可用");
  TimestampToken out;
  std::string why;
  // A separate variable because the module fills a long long, which need not be the same type as
  // std::int64_t.
  long long time = 0;
  const int valid =
      module->ts_check(bytes(digest), bytes(nonce), nonce.size(), reply.data(), reply.size(), is_token ? 1 : 0,
                       trust_pem.data(), trust_pem.size(), &append, &out.token, &append, &why, &time);
  if (valid != 1) return fail(FailureKind::invalid, why.empty() ? std::string("时间戳未通过核验") : why);
  // Kept with the token, since a later check needs the same nonce again.
  out.nonce = std::string(nonce);
  out.time = time;
  return out;
}

Result<TimestampToken> request_timestamp(const std::string& url, std::string_view digest, std::string_view trust_pem) {
  const std::string nonce = fresh_nonce();
  auto request = timestamp_request(digest, nonce);
  if (!request) return fail(request.error());
  HttpGetRequest http;
  http.url = url;
  http.post_body = *request;
  http.headers = {"Content-Type: application/timestamp-query", "Accept: application/timestamp-reply"};
  http.user_agent = "pellum-lab";
  http.plain_http_origin = plain_origin(url);
  // With these limits run_hop waits at most 10 + 15 + 15 = 40 seconds for each read.
  http.limits.connect_timeout = std::chrono::seconds(10);
  http.limits.low_speed_bytes = 1;
  http.limits.low_speed_time = std::chrono::seconds(15);
  // http_get makes the same test, but its refusal would be reported below as unavailable; testing
  // first gives a wrong address kind invalid.
  if (!http_address_allowed(url, http.plain_http_origin))
    return fail(FailureKind::invalid, "时间戳服务的地址应以 https:// 或 http:// 开头");
  long status = 0;
  std::string reply;
  HttpHandlers handlers;
  handlers.on_head = [&](const HttpHead& head) -> Result<void> {
    status = head.status;
    return {};
  };
  handlers.on_body = [&](std::string_view piece) -> Result<void> {
    // Tested before appending, so `reply` never grows past the limit.
    if (reply.size() + piece.size() > kLargestReply) return fail(FailureKind::invalid, "时间戳服务的回复太大");
    reply.append(piece);
    return {};
  };
  if (auto got = http_get(http, handlers); !got) {
    // A refusal by on_body keeps its own kind (invalid for an oversized reply); every other
    // transfer failure becomes unavailable.
    if (got.error().kind == HttpFailureKind::Handler) return fail(got.error().handler_kind, got.error().text);
    return fail(FailureKind::unavailable, "无法连接时间戳服务：" + got.error().text);
  }
  if (status != 200) return fail(FailureKind::unavailable, "时间戳服务返回 HTTP " + std::to_string(status));
  return check_timestamp(digest, nonce, reply, false, trust_pem);
}

}  // namespace pellum
