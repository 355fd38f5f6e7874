// The user's own signing key, made on first use and kept in the per-user data
// folder (<user data>/<app id>/signing/, 0700): key.pem holds the private key
// as encrypted PKCS#8 (0600), key.json who it belongs to and its public half.
// The public half, the name and the installation are published beside the
// record, <root>/.pellum-lab/keys/<key id>.json, where every installation that
// shares the folder checks signatures against it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/sign/signing.h"

namespace pellum {

struct KeyIdentity {
  std::string key_id;        // the first 16 hex digits of the public key's SHA-256
  std::string name;          // the user's name as they gave it
  std::string installation;  // the installation's writer id
  std::string created;       // ISO 8601, UTC
  PublicKey public_key{};
};

std::filesystem::path signing_key_folder();

// key.json's identity, or nothing before the first key is made.
[[nodiscard]] Result<std::optional<KeyIdentity>> read_own_key(const std::filesystem::path& folder);

// Makes the key under `passphrase`; refused (kind exists) when there is one.
[[nodiscard]] Result<KeyIdentity> create_own_key(const std::filesystem::path& folder, std::string_view name,
                                                 std::string_view installation, std::string_view passphrase,
                                                 std::string_view created);

// The encrypted private key, as key.pem holds it.
[[nodiscard]] Result<std::string> read_sealed_key(const std::filesystem::path& folder);

std::string key_id_of(const PublicKey& key);

Json identity_json(const KeyIdentity& identity);
[[nodiscard]] Result<KeyIdentity> identity_of_json(const Json& value);

// Writes <root>/.pellum-lab/keys/<key id>.json unless it already says the same.
[[nodiscard]] Result<void> publish_key(const std::filesystem::path& root, const KeyIdentity& identity);

// The key published under `key_id`; kind not_found when there is none, kind
// invalid when what is there is not a key or its id is not its key's.
[[nodiscard]] Result<KeyIdentity> read_published_key(const std::filesystem::path& root, std::string_view key_id);

}  // namespace pellum
