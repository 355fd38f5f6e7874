/*
 * Registers the commands that sign experiments, time-stamp signatures, check them and export them
 * for openssl. Arguments pass the check functions first, then a handler builds its reply as JSON
 * or returns a failure. Signing and export both run the subject through hashed_subject, so file
 * digests come from the bytes on disk, while verification takes the digests the subject carries. A
 * time stamp covers the signature's own bytes, so it is asked for once a signature exists and
 * rechecked from the token and nonce kept in the signature's `tsa` member. The handlers share no
 * state; what lasts between calls is in the key folder, the data directory and the caller's JSON.
 */
#include "core/sign/sign_commands.h"

#include <ctime>
#include <fstream>

#include "core/base/os_error.h"
#include "core/base/replacement_file.h"
#include "core/base/sha256.h"
#include "core/sign/signed_record.h"
#include "core/sign/signing_key.h"
#include "core/sign/timestamp.h"

namespace pellum {
namespace {

// Counts experiments, not signatures: a list of exactly 10000 passes and 10001 is refused. The
// message in check_items spells the number out, so both must change together.
constexpr std::size_t kLargestVerifyBatch = 10000;

Result<void> check_object(const Json& value) {
  if (value.is_object()) return {};
  return fail("invalid type: expected an object");
}

Result<void> check_items(const Json& value) {
  if (!value.is_array()) return fail("invalid type: expected a list of signed experiments");
  if (value.size() > kLargestVerifyBatch) return fail("invalid signed experiments: at most 10000 at once");
  // verify_signatures reads these members with at(), which throws on a missing key, so their
  // presence is settled here. The elements of `signatures` are not looked at; a signature that is
  // not an object gets a state of its own in the results instead of failing the whole batch.
  for (const auto& item : value)
    if (!item.is_object() || !item.contains("subject") || !item.contains("signatures") ||
        !item.at("signatures").is_array())
      return fail("invalid type: expected {subject, signatures} for each experiment");
  return {};
}

// Stricter than check_items: an export needs at least one signature and each must be an object,
// while a batch to verify may hold experiments with an empty list.
Result<void> check_signature_list(const Json& value) {
  if (!value.is_array() || value.empty()) return fail("invalid type: expected a list of signatures");
  for (const auto& sig : value)
    if (!sig.is_object()) return fail("invalid type: expected a signature object");
  return {};
}

// A relative path would depend on the process's working directory, so keys could be published to
// one place and looked up in another.
Result<std::filesystem::path> root_of(const Json& args) {
  std::filesystem::path root = args.at("root").get<std::string>();
  if (!root.is_absolute()) return fail(FailureKind::invalid, "签名需要数据目录的绝对路径");
  return root;
}

// UTC with a literal Z, such as 2024-03-05T07:08:09Z: 20 characters and the terminator, well
// inside the 32-byte buffer.
std::string now_iso() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// The subject with each file's digest taken from its bytes now; a file whose
// bytes no longer match the digest recorded when it was archived is refused.
Result<Json> hashed_subject(const Json& subject, Json& digests) {
  // Starts as a copy so that every other member reaches signed_form unchanged; only `files` is
  // rebuilt.
  Json out = subject;
  Json files = Json::array();
  if (subject.contains("files") && subject.at("files").is_array()) {
    for (const auto& file : subject.at("files")) {
      const std::string name = file.value("name", "");
      const std::string path = file.value("path", "");
      if (path.empty()) return fail(FailureKind::invalid, "文件 " + name + " 没有路径");
      auto digest = sha256_file(path);
      if (!digest) return fail(FailureKind::not_found, "无法读取文件 " + name + "：" + digest.error().text);
      const std::string recorded = file.value("sha256", "");
      // An entry without a recorded digest is accepted and takes the one just computed. With a
      // recorded one, any difference stops the signing or the export, so a signature is not made
      // over bytes other than the archived ones.
      if (!recorded.empty() && recorded != *digest)
        return fail(FailureKind::conflict, "文件 " + name + " 在归档之后被改动，不能签名");
      // The path stays out of the subject's list, since it says where the file lies and not what
      // it holds. It goes back to the caller through `digests`, paired with the same hash.
      files.push_back(Json{{"name", name}, {"sha256", *digest}});
      digests.push_back(Json{{"path", path}, {"sha256", *digest}});
    }
  }
  // Set even when the subject had no `files`, so a missing list and an empty one give the same
  // signed bytes.
  out["files"] = files;
  return out;
}

std::string hex_of(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // The cast to unsigned char matters where char is signed: byte 0xAF would otherwise be negative
  // and index outside kHex. With it, 0xAF gives index 10 then 15, written as "af".
  for (const char c : bytes) {
    out.push_back(kHex[static_cast<unsigned char>(c) >> 4]);
    out.push_back(kHex[static_cast<unsigned char>(c) & 15]);
  }
  return out;
}

// The reverse of hex_of, taking upper and lower case. The tests run from the highest ASCII range
// down, lower case, upper case, then digits. "4f" gives 4 and 15, so 4 * 16 + 15 = 79. A last
// digit without a partner is ignored.
std::string bytes_of_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    const auto digit = [](char c) { return c >= 'a' ? c - 'a' + 10 : c >= 'A' ? c - 'A' + 10 : c - '0'; };
    out.push_back(static_cast<char>(digit(hex[i]) * 16 + digit(hex[i + 1])));
  }
  return out;
}

std::string iso_of(std::int64_t seconds) {
  const std::time_t when = static_cast<std::time_t>(seconds);
  std::tm parts{};
  gmtime_r(&when, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// What a time stamp is made over: the SHA-256 of the signature's 64 bytes.
Result<std::string> stamped_digest(const Json& signature) {
  // A signature that is not an object, or has no `sig`, becomes the empty string here, which fails
  // the length test in bytes_of_base64 and so takes the same error path as damaged text.
  auto raw = bytes_of_base64(signature.is_object() ? signature.value("sig", "") : "", kEd25519SignatureBytes);
  if (!raw) return fail(FailureKind::invalid, "签名不是 64 字节的 base64");
  Sha256 hash;
  hash.update(*raw);
  // The digest is handed on as 32 raw bytes, not as 64 hex digits, because the time-stamp calls
  // take it in that form.
  return bytes_of_hex(hash.hex_digest());
}

// The certificates the user trusts for time stamps, from the file the settings name.
Result<std::string> trust_of(const Json& args) {
  const std::string file = args.contains("trustFile") ? args.at("trustFile").get<std::string>() : std::string();
  if (file.empty()) return fail(FailureKind::invalid, "没有设置信任的时间戳证书");
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(FailureKind::not_found, "无法读取信任的时间戳证书：" + file);
  // The `{}` is the end-of-stream iterator, so this reads the whole file; binary mode keeps its
  // bytes as they are.
  std::string text((std::istreambuf_iterator<char>(in)), {});
  return text;
}

// A kept token checked again: "valid", or what is wrong with it.
Json check_kept_timestamp(const Json& signature, const Result<std::string>& trust) {
  Json out = Json::object();
  const Json& tsa = signature.at("tsa");
  if (!tsa.is_object() || !tsa.contains("token")) {
    out["timestamp"] = "pending";
    return out;
  }
  auto digest = stamped_digest(signature);
  // Without trusted certificates nothing has been shown about the token, so the answer is
  // "unchecked" and not "invalid", with the reason the trust file could not be used.
  if (!trust) {
    out["timestamp"] = "unchecked";
    out["timestampText"] = trust.error().text;
    return out;
  }
  const std::string text = tsa.value("token", "");
  auto decoded = [&]() -> Result<std::string> {
    // Any length: the token is as long as the authority made it.
    const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
    return bytes_of_base64(text, text.size() / 4 * 3 - padding);
  }();
  if (!digest || !decoded) {
    out["timestamp"] = "invalid";
    out["timestampText"] = "时间戳令牌无法读取";
    return out;
  }
  auto checked = check_timestamp(*digest, bytes_of_hex(tsa.value("nonce", "")), *decoded, true, *trust);
  out["timestamp"] = checked ? "valid" : "invalid";
  if (!checked) out["timestampText"] = checked.error().text;
  return out;
}

Result<Json> sign_experiment(const Json& args) {
  auto root = root_of(args);
  if (!root) return fail(root.error());
  // Wiped however the signing ends; the arguments are this call's own copy.
  auto& passphrase = const_cast<std::string&>(args.at("passphrase").get_ref<const std::string&>());
  // The destructor runs on each return below, including the failures, and sign_subject still needs
  // the text until then. The struct holds a reference, so it clears the string inside `args` and
  // not a copy.
  struct Wipe {
    std::string& text;
    ~Wipe() { wipe(text); }
  } wiped{passphrase};
  const auto folder = signing_key_folder();
  auto own = read_own_key(folder);
  if (!own) return fail(own.error());
  KeyIdentity identity;
  bool made = false;
  // Two layers: the Result says whether the folder could be read, the value inside whether a key
  // exists. Only a missing key leads to making one; a read failure has already returned, so an
  // unreadable key is not taken for an absent one.
  if (*own) {
    identity = **own;
  } else {
    const std::string name = args.contains("name") ? args.at("name").get<std::string>() : std::string();
    auto created = create_own_key(folder, name, args.at("installation").get<std::string>(), passphrase, now_iso());
    if (!created) return fail(created.error());
    identity = *created;
    made = true;
  }
  Json digests = Json::array();
  auto subject = hashed_subject(args.at("subject"), digests);
  if (!subject) return fail(subject.error());
  // Read back from the folder in both cases, so a key just made and an older one go through the
  // same decryption with the passphrase.
  auto sealed = read_sealed_key(folder);
  if (!sealed) return fail(sealed.error());
  auto signature = sign_subject(*subject, identity, *sealed, passphrase, args.at("role").get<std::string>(), now_iso());
  // Comes before the error test so that the sealed key is cleared whether or not signing worked.
  wipe(*sealed);
  if (!signature) return fail(signature.error());
  // Runs on every signing, not just when the key is made, because `root` may be a data directory
  // that has not seen this key. check_signature finds the key there and reports unknown_key
  // without it, so a failure here fails the command and the signature is not returned.
  if (auto published = publish_key(*root, identity); !published)
    return fail("签名已做成，但公钥没能公布到数据目录：", published.error());
  Json out = Json::object();
  out["signature"] = *signature;
  out["identity"] = identity_json(identity);
  out["madeKey"] = made;
  out["files"] = digests;
  return out;
}

Json verify_signatures(const std::filesystem::path& root, const Json& items, const Json& args) {
  Json results = Json::array();
  // Read once for the whole batch. A failure is kept, not returned: signatures can be checked
  // without trusted certificates, and only entries with a token report it.
  const auto trust = trust_of(args);
  for (const auto& item : items) {
    const auto& signatures = item.at("signatures");
    for (std::size_t i = 0; i < signatures.size(); ++i) {
      const SignatureCheck check = check_signature(root, item.at("subject"), signatures[i]);
      Json result = Json::object();
      result["project"] = item.value("project", "");
      result["experiment"] = item.value("experiment", "");
      // The position within this experiment's own list, from 0; together with `project` and
      // `experiment` it tells the caller which signature a result belongs to.
      result["index"] = i;
      result["state"] = std::string(signature_state_name(check.state));
      if (!check.changed.empty()) result["changed"] = check.changed;
      if (!check.text.empty()) result["text"] = check.text;
      if (signatures[i].is_object() && signatures[i].contains("tsa"))
        result.update(check_kept_timestamp(signatures[i], trust));
      results.push_back(result);
    }
  }
  return results;
}

// The decoded bytes of a base64 text of any length.
Result<std::string> bytes_of_any_base64(const std::string& text) {
  // The exact length bytes_of_base64 demands: 8 characters ending in one "=" give 8 / 4 * 3 - 1 =
  // 5 bytes, and 88 ending in "==" give 64.
  const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  return bytes_of_base64(text, text.size() / 4 * 3 - padding);
}

Result<void> write_bundle_file(const std::filesystem::path& file, std::string_view bytes) {
  if (auto written = replace_file_contents(file, bytes); !written)
    return fail(os_failure(written.error(), "写入签名包失败："));
  return {};
}

// What the program's signatures on one experiment are, as files another
// program checks: the signed bytes, each signature with its public key and
// its time stamp, the certificates trusted for the stamps, and how to check
// them with openssl. Written into `folder`/`name`, a folder made for it.
Result<Json> write_signature_bundle(const Json& args) {
  auto root = root_of(args);
  if (!root) return fail(root.error());
  const std::filesystem::path folder = args.at("folder").get<std::string>();
  const std::string name = args.at("name").get<std::string>();
  if (!folder.is_absolute()) return fail(FailureKind::invalid, "签名包需要一个绝对路径的文件夹");
  // The name must be a single path component: "." and ".." would name existing folders, a slash
  // would reach into another one, and a NUL would cut the path short in the system call.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos)
    return fail(FailureKind::invalid, "签名包的名称不能用作文件夹名");
  Json digests = Json::array();
  auto subject = hashed_subject(args.at("subject"), digests);
  if (!subject) return fail(subject.error());
  // The subject is hashed and put in signed form before the folder is created, so a changed file
  // or an incomplete record leaves nothing on disk.
  auto form = signed_form(*subject);
  if (!form) return fail(form.error());
  const auto& signatures = args.at("signatures");
  if (!signatures.is_array() || signatures.empty()) return fail(FailureKind::invalid, "没有签名可以导出");

  const std::filesystem::path out = folder / name;
  std::error_code ec;
  // create_directory returns false both on error and when the folder is already there; `ec` tells
  // them apart. An existing folder is refused so that files from two bundles do not mix. Only the
  // last component is made, so `folder` itself must exist.
  if (!std::filesystem::create_directory(out, ec)) {
    if (ec) return fail(os_failure(ec, "无法建立签名包文件夹："));
    return fail(FailureKind::exists, "签名包文件夹已存在：" + out.string());
  }
  // These are the bytes of the subject as it stands now. The signatures are not compared with them
  // here; running the commands in CHECK.txt shows whether they match.
  if (auto ok = write_bundle_file(out / "record.json", form->canonical); !ok) return fail(ok.error());
  const std::string trust = args.contains("trustFile") ? args.at("trustFile").get<std::string>() : std::string();
  bool stamped = false;
  std::string check =
      "# 签名包 / Signature bundle\n"
      "# record.json: the signed bytes (SHA-256 " +
      form->digest + ")\n\n";
  for (std::size_t i = 0; i < signatures.size(); ++i) {
    const Json& sig = signatures[i];
    // File names count from 1: the first signature gives signature-1.sig, key-1.pem and, if
    // stamped, token-1.der.
    const std::string n = std::to_string(i + 1);
    auto raw = bytes_of_base64(sig.is_object() ? sig.value("sig", "") : "", kEd25519SignatureBytes);
    if (!raw) return fail(FailureKind::invalid, "第 " + n + " 个签名不是 64 字节的 base64");
    auto key = read_published_key(*root, sig.value("keyId", ""));
    if (!key) return fail("第 " + n + " 个签名的公钥：", key.error());
    auto pem = public_key_pem(key->public_key);
    if (!pem) return fail(pem.error());
    if (auto ok = write_bundle_file(out / ("signature-" + n + ".sig"), *raw); !ok) return fail(ok.error());
    if (auto ok = write_bundle_file(out / ("key-" + n + ".pem"), *pem); !ok) return fail(ok.error());
    check += "# " + n + ": " + sig.value("role", "") + ", " + sig.value("by", "") + ", " + sig.value("at", "") +
             ", key " + key->key_id + "\n";
    // Ed25519 signs the message itself and not a digest of it, hence -rawin with record.json
    // whole.
    check += "openssl pkeyutl -verify -pubin -inkey key-" + n + ".pem -rawin -in record.json -sigfile signature-" + n +
             ".sig\n";
    const Json tsa = sig.is_object() && sig.contains("tsa") ? sig.at("tsa") : Json();
    if (tsa.is_object() && tsa.contains("token")) {
      auto token = bytes_of_any_base64(tsa.value("token", ""));
      if (!token) return fail(FailureKind::invalid, "第 " + n + " 个签名的时间戳令牌无法读取");
      if (auto ok = write_bundle_file(out / ("token-" + n + ".der"), *token); !ok) return fail(ok.error());
      // The stamp covers the SHA-256 of the signature file, the same value stamped_digest
      // computes. The -r output puts the digest before the file name, and cut keeps its 64 hex
      // digits.
      check += "openssl ts -verify -digest \"$(openssl dgst -sha256 -r signature-" + n +
               ".sig | cut -c1-64)\" -in token-" + n + ".der -token_in -CAfile tsa-ca.pem\n";
      stamped = true;
    }
    check += "\n";
  }
  // Needed only when a command above names tsa-ca.pem. A trust file that is set but cannot be read
  // fails the export.
  if (stamped && !trust.empty()) {
    auto certificates = trust_of(args);
    if (!certificates) return fail(certificates.error());
    if (auto ok = write_bundle_file(out / "tsa-ca.pem", *certificates); !ok) return fail(ok.error());
  }
  // Written last because the loop adds each signature's commands to the text.
  if (auto ok = write_bundle_file(out / "CHECK.txt", check); !ok) return fail(ok.error());
  return Json(out.string());
}

}  // namespace

void register_sign_commands(Dispatcher& dispatcher) {
  // The user's key as key.json names it, or null before the first signature.
  dispatcher.add({"signing_identity", {}, RunsOn::Task, [](const Json&, HostServices&) -> Result<Json> {
                    auto own = read_own_key(signing_key_folder());
                    if (!own) return fail(own.error());
                    return *own ? identity_json(**own) : Json(nullptr);
                  }});

  // Makes the key on first use (under `name`), signs, publishes the public key beside the record.
  dispatcher.add({"sign_experiment",
                  {{"root"},
                   {.key = "subject", .type = ArgType::Custom, .check = check_object},
                   {"role"},
                   {"passphrase"},
                   {"installation"},
                   {.key = "name", .optional = true}},
                  RunsOn::Task,
                  [](const Json& args, HostServices&) -> Result<Json> { return sign_experiment(args); }});

  // A time stamp on one signature from the authority at `url`, checked against `trustFile`'s certificates.
  dispatcher.add({"timestamp_signature",
                  {{"url"}, {"trustFile"}, {.key = "signature", .type = ArgType::Custom, .check = check_object}},
                  RunsOn::Task,
                  [](const Json& args, HostServices&) -> Result<Json> {
                    auto trust = trust_of(args);
                    if (!trust) return fail(trust.error());
                    auto digest = stamped_digest(args.at("signature"));
                    if (!digest) return fail(digest.error());
                    auto token = request_timestamp(args.at("url").get<std::string>(), *digest, *trust);
                    if (!token) return fail(token.error());
                    // Encodings must stay in step with check_kept_timestamp, which reads `token`
                    // as base64 and `nonce` as hex from the signature's `tsa` member.
                    Json out = Json::object();
                    out["url"] = args.at("url");
                    out["token"] = base64_of(token->token);
                    out["nonce"] = hex_of(token->nonce);
                    out["time"] = iso_of(token->time);
                    return out;
                  }});

  // One experiment's signatures as files openssl checks, in a new folder `name` inside `folder`.
  dispatcher.add({"signature_bundle",
                  {{"root"},
                   {"folder"},
                   {"name"},
                   {.key = "subject", .type = ArgType::Custom, .check = check_object},
                   {.key = "signatures", .type = ArgType::Custom, .check = check_signature_list},
                   {.key = "trustFile", .optional = true}},
                  RunsOn::Task,
                  [](const Json& args, HostServices&) -> Result<Json> { return write_signature_bundle(args); }});

  // Each signature of each experiment against its published key and the experiment as it stands.
  dispatcher.add({"verify_signatures",
                  {{"root"},
                   {.key = "items", .type = ArgType::Custom, .check = check_items},
                   {.key = "trustFile", .optional = true}},
                  RunsOn::Task,
                  [](const Json& args, HostServices&) -> Result<Json> {
                    auto root = root_of(args);
                    if (!root) return fail(root.error());
                    // A bad signature is a result and not a failure, so after the root is accepted
                    // the reply is always a list, with one entry for each signature.
                    return verify_signatures(*root, args.at("items"), args);
                  }});
}

}  // namespace pellum
