// The hash module: SHA-256 through libcrypto's EVP interface, which uses the
// CPU's SHA instructions where there are any.
#include <openssl/evp.h>

#include "core/base/hash_module.h"

namespace pellum {
namespace {

// Fetched once: every start of a digest with EVP_sha256() looks the method up
// among the providers again, which costs more than hashing a small file.
const EVP_MD* sha256_method() {
  static const EVP_MD* const method = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched != nullptr ? fetched : EVP_sha256();
  }();
  return method;
}

void* begin() {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx != nullptr && EVP_DigestInit_ex(ctx, sha256_method(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}

int update(void* state, const void* bytes, std::size_t size) {
  return EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(state), bytes, size);
}

int finish(void* state, unsigned char* digest) {
  auto* ctx = static_cast<EVP_MD_CTX*>(state);
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx, digest, &length) != 1 || length != kSha256Bytes) return 0;
  return EVP_DigestInit_ex(ctx, sha256_method(), nullptr);
}

void release(void* state) { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(state)); }

constexpr HashModule kModule{sizeof(HashModule), kHashModuleInterface, &begin, &update, &finish, &release};

}  // namespace
}  // namespace pellum

extern "C" __attribute__((visibility("default"))) const pellum::HashModule* pellum_hash_module() {
  return &pellum::kModule;
}
