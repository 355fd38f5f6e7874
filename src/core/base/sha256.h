// SHA-256 through libcrypto's EVP interface (which uses the CPU's SHA
// instructions where there are any), in the hash module that the first
// hasher opens (hash_module.h). One hasher per stream of bytes.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace pellum {

class Sha256 {
 public:
  Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  ~Sha256();

  void update(std::string_view bytes);
  void update(const void* bytes, std::size_t size);
  // 64 lower-case hex digits. The hasher starts over afterwards.
  [[nodiscard]] std::string hex_digest();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// Hashes a whole file, read in chunks; fails with the system's description.
[[nodiscard]] Result<std::string> sha256_file(const std::filesystem::path& path);

// Whether the hash module the first hasher opens is installed where the
// program looks for it; the programs check this at start, so a broken install
// is named then and not when the first file is hashed.
[[nodiscard]] Result<void> hash_module_installed();

// True when `text` is 64 hex digits; `lower_only` refuses upper case.
[[nodiscard]] bool is_sha256_hex(std::string_view text, bool lower_only = false);

}  // namespace pellum
