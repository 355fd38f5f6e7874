/*
 * Creates, stores and reads the user's key identity, and copies its public half under a shared
 * root as JSON. Identities are written through identity_json and come back through
 * identity_of_json, which recomputes the key id, so a loaded identity has an id that matches its
 * key. Reads go through read_small_file and its size limit, writes through write_file. Creation is
 * serialized within the process by a mutex and refuses to start when either key file is there.
 */
#include "core/sign/signing_key.h"

#include <glib.h>
#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include "core/base/json_reading.h"
#include "core/base/os_error.h"
#include "core/base/replacement_file.h"
#include "core/base/sha256.h"
#include "core/desktop/app_identity.h"
#include "core/workspace/workspace_file.h"

namespace pellum {
namespace fs = std::filesystem;

namespace {

constexpr char kKeyFile[] = "key.pem";
constexpr char kIdentityFile[] = "key.json";
constexpr std::size_t kKeyDocumentDepth = 4;
// In bytes; a file of exactly 65536 still passes. The size is checked before any content is read.
constexpr std::uintmax_t kLargestKeyDocument = 65536;

// Commit comes last, after every byte has been written; a failure in any of the three steps is
// returned with its system error.
Result<void> write_file(const fs::path& target, std::string_view bytes, unsigned mode) {
  auto file = ReplacementFile::create(target, LinkAtTarget::Replace, {}, mode);
  if (!file) return fail(os_failure(file.error(), "写入失败："));
  if (auto wrote = file->write(bytes); !wrote) return fail(os_failure(wrote.error(), "写入失败："));
  if (auto done = file->commit(); !done) return fail(os_failure(done.error(), "写入失败："));
  return {};
}

// A missing file already fails at file_size, so callers that treat absence as a failure need no
// check of their own.
Result<std::string> read_small_file(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return fail(os_failure(ec, "无法读取 " + path.string() + "："));
  if (size > kLargestKeyDocument) return fail(FailureKind::invalid, path.string() + " 太大，不是密钥文件");
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // `in` tells of a file that could not be opened. An empty file sets the fail bit on `text` alone
  // and so comes back as an empty string.
  if (!in) return fail("无法读取 " + path.string());
  return text.str();
}

// The id becomes part of a file name in read_published_key, so nothing but digits and a to f may
// pass: no slash, no dot, no capitals.
bool is_key_id(std::string_view id) {
  return id.size() == 16 &&
         std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Result<void> make_private_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(os_failure(ec, "创建目录失败："));
  // create_directories leaves the mode of an existing folder alone and gives a new one what the
  // umask allows; this sets 0700 in both cases. Parent folders keep their modes.
  if (::chmod(folder.c_str(), 0700) != 0) return fail(os_failure(errno, "无法设置目录权限："));
  return {};
}

}  // namespace

fs::path signing_key_folder() { return fs::path(g_get_user_data_dir()) / std::string(kAppIdentifier) / "signing"; }

// 16 hex digits are the first 8 of the hash's 32 bytes. is_key_id expects this same length, so the
// two must change together.
std::string key_id_of(const PublicKey& key) {
  Sha256 hash;
  hash.update(key.data(), key.size());
  return hash.hex_digest().substr(0, 16);
}

// publish_key compares this output byte for byte with the file on disk, so a changed field or
// layout makes it write published files again.
Json identity_json(const KeyIdentity& identity) {
  Json out = Json::object();
  out["keyId"] = identity.key_id;
  out["algorithm"] = "Ed25519";
  out["name"] = identity.name;
  out["installation"] = identity.installation;
  out["created"] = identity.created;
  out["publicKey"] = base64_of(
      std::string_view(reinterpret_cast<const char*>(identity.public_key.data()), identity.public_key.size()));
  return out;
}

Result<KeyIdentity> identity_of_json(const Json& value) {
  // A missing key, a value that is not a string and a document that is not an object all read as
  // empty text. Name, installation and creation time may therefore be absent without an error; the
  // algorithm may not.
  const auto text = [&](const char* key) -> std::string {
    return value.is_object() && value.contains(key) && value.at(key).is_string() ? value.at(key).get<std::string>()
                                                                                 : std::string();
  };
  KeyIdentity identity{text("keyId"), text("name"), text("installation"), text("created"), {}};
  if (text("algorithm") != "Ed25519") return fail(FailureKind::invalid, "不是 Ed25519 公钥");
  auto raw = bytes_of_base64(text("publicKey"), kEd25519PublicBytes);
  if (!raw) return fail(FailureKind::invalid, "公钥不是 32 字节的 base64");
  // The copy fits because bytes_of_base64 answers only with exactly kEd25519PublicBytes bytes.
  std::copy(raw->begin(), raw->end(), identity.public_key.begin());
  if (identity.key_id != key_id_of(identity.public_key)) return fail(FailureKind::invalid, "密钥编号与公钥不符");
  return identity;
}

// An absent key.json is a success holding an empty optional; one that is there but unreadable or
// damaged is a failure, so callers can tell "no key yet" from "broken key".
Result<std::optional<KeyIdentity>> read_own_key(const fs::path& folder) {
  std::error_code ec;
  if (!fs::exists(folder / kIdentityFile, ec)) return std::optional<KeyIdentity>();
  auto text = read_small_file(folder / kIdentityFile);
  if (!text) return fail(text.error());
  auto document = read_json_document(*text, kKeyDocumentDepth);
  if (!document) return fail(FailureKind::invalid, "签名身份文件已损坏：" + document.error().text);
  auto identity = identity_of_json(*document);
  if (!identity) return fail(FailureKind::invalid, "签名身份文件已损坏：" + identity.error().text);
  return std::optional<KeyIdentity>(*identity);
}

Result<KeyIdentity> create_own_key(const fs::path& folder, std::string_view name, std::string_view installation,
                                   std::string_view passphrase, std::string_view created) {
  // Shared by all calls in the process and held until return, so two threads cannot both find the
  // folder empty and write over each other's key.
  static std::mutex making;
  const std::lock_guard lock(making);
  std::error_code ec;
  if (fs::exists(folder / kKeyFile, ec) || fs::exists(folder / kIdentityFile, ec))
    return fail(FailureKind::exists, "已经有签名密钥");
  if (name.empty()) return fail(FailureKind::invalid, "签名需要一个姓名");
  // Generated before the folder is touched: an empty passphrase or an absent module fails here and
  // leaves nothing on disk.
  auto made = generate_signing_key(passphrase);
  if (!made) return fail(made.error());
  KeyIdentity identity{key_id_of(made->public_key), std::string(name), std::string(installation), std::string(created),
                       made->public_key};
  if (auto ok = make_private_folder(folder); !ok) return fail(ok.error());
  // The key first: an identity without its key would be a key nobody can use.
  if (auto ok = write_file(folder / kKeyFile, made->encrypted_pem, 0600); !ok) return fail(ok.error());
  if (auto ok = write_file(folder / kIdentityFile, identity_json(identity).dump(2) + "\n", 0600); !ok)
    return fail(ok.error());
  return identity;
}

// Any read failure, an oversized file included, reaches the caller as not_found with the cause at
// the end of its text.
Result<std::string> read_sealed_key(const fs::path& folder) {
  auto text = read_small_file(folder / kKeyFile);
  if (!text) return fail(FailureKind::not_found, "没有签名密钥：" + text.error().text);
  return text;
}

Result<void> publish_key(const fs::path& root, const KeyIdentity& identity) {
  const fs::path folder = root / std::string(kRecordFolder) / "keys";
  const fs::path file = folder / (identity.key_id + ".json");
  const std::string text = identity_json(identity).dump(2) + "\n";
  // A failed read is no error here; a missing or unreadable file simply falls through to being
  // written.
  if (auto there = read_small_file(file); there && *there == text) return {};
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(os_failure(ec, "创建目录失败："));
  // 0644 rather than the 0600 of the private folder, because other users of the shared root have
  // to read it.
  return write_file(file, text, 0644);
}

Result<KeyIdentity> read_published_key(const fs::path& root, std::string_view key_id) {
  // Must come before the path is built from `key_id`.
  if (!is_key_id(key_id)) return fail(FailureKind::invalid, "密钥编号不对：" + std::string(key_id));
  const fs::path file = root / std::string(kRecordFolder) / "keys" / (std::string(key_id) + ".json");
  std::error_code ec;
  if (!fs::exists(file, ec)) return fail(FailureKind::not_found, "公钥 " + std::string(key_id) + " 没有公布");
  auto text = read_small_file(file);
  if (!text) return fail(text.error());
  auto document = read_json_document(*text, kKeyDocumentDepth);
  if (!document) return fail(FailureKind::invalid, "公钥 " + std::string(key_id) + " 的文件已损坏");
  auto identity = identity_of_json(*document);
  if (!identity) return fail(FailureKind::invalid, "公钥 " + std::string(key_id) + "：" + identity.error().text);
  // identity_of_json has only shown that the file agrees with itself. A valid key file copied
  // under another key's name passes that and is caught here.
  if (identity->key_id != key_id) return fail(FailureKind::invalid, "公钥 " + std::string(key_id) + " 的编号不符");
  return identity;
}

}  // namespace pellum
