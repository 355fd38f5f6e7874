// The signing part of the hash module: Ed25519 keys through libcrypto's EVP
// interface, the private key kept as encrypted PKCS#8.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <climits>
#include <memory>

#include "core/sign/sign_module.h"

namespace pellum {
namespace {

struct FreeKey {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct FreeBio {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct FreeMdCtx {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct FreeSig {
  void operator()(X509_SIG* sig) const { X509_SIG_free(sig); }
};
struct FreeP8 {
  void operator()(PKCS8_PRIV_KEY_INFO* p8) const { PKCS8_PRIV_KEY_INFO_free(p8); }
};
using Key = std::unique_ptr<EVP_PKEY, FreeKey>;
using Bio = std::unique_ptr<BIO, FreeBio>;

// scrypt's cost: 2^14 rounds of 8 blocks, 16 MiB (libcrypto refuses more than 32 MiB
// without a memory limit of its own, which PKCS#8 cannot carry).
constexpr std::uint64_t kScryptN = 1u << 14;
constexpr std::uint64_t kScryptR = 8;
constexpr std::uint64_t kScryptP = 1;

int write_bio(BIO* bio, SignSink out, void* sink) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  if (size <= 0) return 0;
  out(sink, data, static_cast<std::size_t>(size));
  return 1;
}

int generate(const char* passphrase, std::size_t passphrase_size, SignSink pem, void* pem_sink,
             unsigned char* public_key) {
  if (passphrase_size == 0 || passphrase_size > INT_MAX) return kSignBadInput;
  EVP_PKEY* made = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (made == nullptr) return 0;
  const Key key(made);
  std::size_t public_size = kEd25519PublicBytes;
  if (EVP_PKEY_get_raw_public_key(key.get(), public_key, &public_size) != 1 || public_size != kEd25519PublicBytes)
    return 0;
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, FreeP8> info(EVP_PKEY2PKCS8(key.get()));
  if (!info) return 0;
  X509_ALGOR* pbe = PKCS5_pbe2_set_scrypt(EVP_aes_256_cbc(), nullptr, 0, nullptr, kScryptN, kScryptR, kScryptP);
  if (pbe == nullptr) return 0;
  // Takes the algorithm only when it succeeds.
  std::unique_ptr<X509_SIG, FreeSig> sealed(
      PKCS8_set0_pbe(passphrase, static_cast<int>(passphrase_size), info.get(), pbe));
  if (!sealed) {
    X509_ALGOR_free(pbe);
    return 0;
  }
  const Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PKCS8(bio.get(), sealed.get()) != 1) return 0;
  return write_bio(bio.get(), pem, pem_sink);
}

int sign(const char* pem, std::size_t pem_size, const char* passphrase, std::size_t passphrase_size,
         const unsigned char* message, std::size_t message_size, unsigned char* signature) {
  if (pem_size > INT_MAX || passphrase_size > INT_MAX) return kSignBadInput;
  const Bio bio(BIO_new_mem_buf(pem, static_cast<int>(pem_size)));
  if (!bio) return 0;
  // Only the encrypted form is read: a key kept in the clear is not this program's.
  std::unique_ptr<X509_SIG, FreeSig> sealed(PEM_read_bio_PKCS8(bio.get(), nullptr, nullptr, nullptr));
  if (!sealed) return kSignBadInput;
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, FreeP8> info(
      PKCS8_decrypt(sealed.get(), passphrase, static_cast<int>(passphrase_size)));
  if (!info) return kSignWrongPassphrase;
  const Key key(EVP_PKCS82PKEY(info.get()));
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) return kSignBadInput;
  const std::unique_ptr<EVP_MD_CTX, FreeMdCtx> ctx(EVP_MD_CTX_new());
  std::size_t signature_size = kEd25519SignatureBytes;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), signature, &signature_size, message, message_size) != 1 ||
      signature_size != kEd25519SignatureBytes)
    return 0;
  return 1;
}

int verify(const unsigned char* public_key, const unsigned char* message, std::size_t message_size,
           const unsigned char* signature) {
  const Key key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key, kEd25519PublicBytes));
  if (!key) return 0;
  const std::unique_ptr<EVP_MD_CTX, FreeMdCtx> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return 0;
  return EVP_DigestVerify(ctx.get(), signature, kEd25519SignatureBytes, message, message_size) == 1 ? 1 : 0;
}

int public_pem(const unsigned char* public_key, SignSink pem, void* pem_sink) {
  const Key key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key, kEd25519PublicBytes));
  const Bio bio(BIO_new(BIO_s_mem()));
  if (!key || !bio || PEM_write_bio_PUBKEY(bio.get(), key.get()) != 1) return 0;
  return write_bio(bio.get(), pem, pem_sink);
}

void cleanse(void* bytes, std::size_t size) { OPENSSL_cleanse(bytes, size); }

constexpr SignModule kModule{
    sizeof(SignModule), kSignModuleInterface, &generate, &sign, &verify, &public_pem, &cleanse};

}  // namespace
}  // namespace pellum

extern "C" __attribute__((visibility("default"))) const pellum::SignModule* pellum_sign_module() {
  return &pellum::kModule;
}
