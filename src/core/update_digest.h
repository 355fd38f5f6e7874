// SHA-256 (FIPS 180-4), fed piece by piece while the installer streams to disk.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace pellum {

class Sha256 {
 public:
  Sha256();
  void update(std::string_view data);
  // Lower-case hex of the digest; the object is spent afterwards.
  [[nodiscard]] std::string hex_digest();

 private:
  void compress(const unsigned char* block);

  std::array<std::uint32_t, 8> h_;
  std::array<unsigned char, 64> buffer_{};
  std::size_t buffered_ = 0;
  std::uint64_t total_bytes_ = 0;
};

// True when `expected` is 64 hex digits (either case) naming `actual_hex`.
[[nodiscard]] bool sha256_matches(std::string_view expected, std::string_view actual_hex);

}  // namespace pellum
