// SHA-256 lives in a module of its own (pellum-hash.so), the only part of the
// program linked against libcrypto: libcrypto's relocated tables would
// otherwise stay in the window's process from its start, though most sessions
// hash nothing. Sha256 (sha256.h) opens the module on first use.
#pragma once

#include <cstddef>

namespace pellum {

inline constexpr std::size_t kSha256Bytes = 32;

// What the module hands the program; `size` and `interface` are checked first,
// so that a module left from another build is never called.
struct HashModule {
  std::size_t size;
  unsigned interface;
  // A fresh SHA-256 state, or null when memory runs out.
  void* (*sha256_begin)();
  // 1 on success.
  int (*sha256_update)(void* state, const void* bytes, std::size_t size);
  // Writes the digest and starts the state over; 1 on success.
  int (*sha256_finish)(void* state, unsigned char* digest);
  void (*sha256_free)(void* state);
};

// Raised whenever the table changes.
inline constexpr unsigned kHashModuleInterface = 1;
inline constexpr char kHashModuleEntry[] = "pellum_hash_module";

}  // namespace pellum
