// Ed25519 keys and signatures through the sign module (sign_module.h), opened
// on first use. A private key exists here only as encrypted PKCS#8 text; the
// passphrase that opens it is handed in for one call and wiped by the caller
// (wipe below).
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/sign/sign_module.h"

namespace pellum {

using PublicKey = std::array<unsigned char, kEd25519PublicBytes>;
using Signature = std::array<unsigned char, kEd25519SignatureBytes>;

struct NewKey {
  std::string encrypted_pem;  // PEM "ENCRYPTED PRIVATE KEY"
  PublicKey public_key{};
};

// A new key sealed under `passphrase` (refused when empty).
[[nodiscard]] Result<NewKey> generate_signing_key(std::string_view passphrase);

// Signs `message` with the key `encrypted_pem` holds; a passphrase that does
// not open it fails with kind `denied`.
[[nodiscard]] Result<Signature> sign_message(std::string_view encrypted_pem, std::string_view passphrase,
                                             std::string_view message);

// Whether `signature` is `key`'s over `message`; fails only when the module is not there.
[[nodiscard]] Result<bool> verify_message(const PublicKey& key, std::string_view message, const Signature& signature);

// The public key as PEM "PUBLIC KEY".
[[nodiscard]] Result<std::string> public_key_pem(const PublicKey& key);

// The module's table, or null when it cannot be loaded (timestamp.h calls it too).
const SignModule* loaded_sign_module();

// Overwrites the bytes of `text` and empties it.
void wipe(std::string& text);

// Base64 (standard alphabet, padded) of bytes, and back: nothing when `text`
// is not base64 of exactly `size` bytes.
std::string base64_of(std::string_view bytes);
[[nodiscard]] Result<std::string> bytes_of_base64(std::string_view text, std::size_t size);

}  // namespace pellum
