// Trusted time stamps (RFC 3161) on signatures: the SHA-256 of a signature's
// bytes is sent with a fresh nonce to the timestamp authority the user set,
// over the host's HTTP client, and the token that comes back is kept only
// once it checks out against the request and the authority's certificates the
// user trusts (a PEM file). A kept token is checked again the same way by
// verify.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace pellum {

struct TimestampToken {
  std::string token;      // DER (a CMS SignedData holding the TSTInfo)
  std::string nonce;      // the request's, big-endian bytes
  std::int64_t time = 0;  // the authority's time, seconds since 1970
};

// An RFC 3161 request (DER) for `digest` (32 bytes) with `nonce`.
[[nodiscard]] Result<std::string> timestamp_request(std::string_view digest, std::string_view nonce);

// Checks what the authority answered (`is_token`: a kept token rather than a
// whole reply) against `digest` and `nonce` and the certificates of
// `trust_pem`; kind invalid with the reason when it does not hold.
[[nodiscard]] Result<TimestampToken> check_timestamp(std::string_view digest, std::string_view nonce,
                                                     std::string_view reply, bool is_token, std::string_view trust_pem);

// Asks the authority at `url` to stamp `digest`, checks its answer, and
// answers the token. An authority that cannot be reached (or answers with an
// HTTP error) fails with kind unavailable; an answer that does not check out,
// with kind invalid.
[[nodiscard]] Result<TimestampToken> request_timestamp(const std::string& url, std::string_view digest,
                                                       std::string_view trust_pem);

}  // namespace pellum
