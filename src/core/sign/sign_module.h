// Ed25519 keys and signatures live beside SHA-256 in the hash module
// (pellum-hash.so, the only part linked against libcrypto), under an entry of
// their own, so that a program that never signs never maps libcrypto for it.
// signing.h opens the table on first use.
#pragma once

#include <cstddef>

namespace pellum {

inline constexpr std::size_t kEd25519PublicBytes = 32;
inline constexpr std::size_t kEd25519SignatureBytes = 64;

// Where the module writes what it makes: called once or more with pieces.
using SignSink = void (*)(void* sink, const char* bytes, std::size_t size);

// What the module answers besides 1 (done).
inline constexpr int kSignWrongPassphrase = 2;  // the key could not be decrypted with it
inline constexpr int kSignBadInput = 3;         // a key or signature that is not one

struct SignModule {
  std::size_t size;
  unsigned interface;
  // A new key: its private half written to `pem` as PEM "ENCRYPTED PRIVATE
  // KEY" (PKCS#8, PBES2 with scrypt and AES-256-CBC under `passphrase`), its
  // public half to `public_key`. 1 on success, 0 when libcrypto fails.
  int (*generate)(const char* passphrase, std::size_t passphrase_size, SignSink pem, void* pem_sink,
                  unsigned char* public_key);
  // Decrypts `pem` with `passphrase` and signs `message` into `signature`.
  int (*sign)(const char* pem, std::size_t pem_size, const char* passphrase, std::size_t passphrase_size,
              const unsigned char* message, std::size_t message_size, unsigned char* signature);
  // 1 when `signature` is `public_key`'s over `message`, 0 when it is not.
  int (*verify)(const unsigned char* public_key, const unsigned char* message, std::size_t message_size,
                const unsigned char* signature);
  // Writes the public key as PEM "PUBLIC KEY" (SubjectPublicKeyInfo), as
  // `openssl pkeyutl -verify -pubin` reads it.
  int (*public_pem)(const unsigned char* public_key, SignSink pem, void* pem_sink);
  // Overwrites `size` bytes so that the compiler cannot drop the writes.
  void (*cleanse)(void* bytes, std::size_t size);
  // An RFC 3161 time-stamp request (DER) for the SHA-256 `digest`, with
  // `nonce` (big-endian bytes) and the TSA's certificate asked for.
  int (*ts_request)(const unsigned char* digest, const unsigned char* nonce, std::size_t nonce_size, SignSink der,
                    void* der_sink);
  // Checks a time-stamp reply (`is_token` 0: a whole TimeStampResp, 1: the
  // token alone, as kept) for `digest` and `nonce`, its signature up to a
  // certificate of `trust_pem` (PEM certificates) and its signer's
  // timeStamping purpose. 1 when it holds: the token (DER) is written to
  // `token` and its time (seconds since 1970) to `time`. Otherwise what is
  // wrong is written to `why`.
  int (*ts_check)(const unsigned char* digest, const unsigned char* nonce, std::size_t nonce_size, const char* reply,
                  std::size_t reply_size, int is_token, const char* trust_pem, std::size_t trust_size, SignSink token,
                  void* token_sink, SignSink why, void* why_sink, long long* time);
};

inline constexpr unsigned kSignModuleInterface = 1;
inline constexpr char kSignModuleEntry[] = "pellum_sign_module";

}  // namespace pellum
