// The hash module: SHA-256 through libcrypto's EVP interface, which uses the
// CPU's SHA instructions where there are any.
#include <openssl/evp.h>

#include "core/base/hash_module.h"

namespace pellum {
namespace {

void* begin() {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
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
  return EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
}

void release(void* state) { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(state)); }

constexpr HashModule kModule{sizeof(HashModule), kHashModuleInterface, &begin, &update, &finish, &release};

}  // namespace
}  // namespace pellum

extern "C" __attribute__((visibility("default"))) const pellum::HashModule* pellum_hash_module() {
  return &pellum::kModule;
}
