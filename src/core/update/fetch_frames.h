// The framed stream between the HTTP client and its transfer process
// (pellum-lab-fetch), which holds libcurl and the TLS libraries so that the
// window's process never maps them. The process runs one request/response
// exchange and writes frames to its standard output: one type byte, the
// payload's length (4 bytes, little-endian), the payload.
//   'H' the final response head: "<status> <content length>" (0 when none)
//   'B' a piece of the body, in arrival order
//   'R' the exchange ended in a redirect; the payload is the next address
//   'E' the whole body was passed on
//   'F' a failure: one kind byte ('S' client setup, 'N' no response, 'B' body) and the text
// 'R', 'E' and 'F' end the stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pellum::fetch_frames {

inline constexpr char kHead = 'H';
inline constexpr char kBody = 'B';
inline constexpr char kRedirect = 'R';
inline constexpr char kEnd = 'E';
inline constexpr char kFailure = 'F';

inline constexpr char kFailSetup = 'S';
inline constexpr char kFailNoResponse = 'N';
inline constexpr char kFailBody = 'B';

inline constexpr std::size_t kHeaderSize = 5;
// No frame is larger: libcurl hands on at most 16 KiB at once, and heads and
// texts are short. A larger length is taken as garbage.
inline constexpr std::uint32_t kMaxPayload = 1u << 20;

inline void put_header(unsigned char* out, char type, std::uint32_t length) {
  out[0] = static_cast<unsigned char>(type);
  for (int i = 0; i < 4; ++i) out[1 + i] = static_cast<unsigned char>(length >> (8 * i));
}

inline std::uint32_t read_length(const unsigned char* header) {
  std::uint32_t length = 0;
  for (int i = 0; i < 4; ++i) length |= static_cast<std::uint32_t>(header[1 + i]) << (8 * i);
  return length;
}

// Order of the transfer process's arguments after its own name.
enum Argument {
  kUrl = 1,
  kUserAgent,
  kPlainHttpOrigin,
  kConnectTimeoutMs,
  kLowSpeedBytes,
  kLowSpeedSeconds,
  kPostBodyHex,  // the body of a POST in hex digits; empty for a GET
  kFirstHeader
};

}  // namespace pellum::fetch_frames
