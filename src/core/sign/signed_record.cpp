/*
 * Turns an experiment's state into the exact bytes a signature covers, signs them, and later
 * checks a kept signature against the state of that moment. signed_form is the common ground:
 * sign_subject and check_signature both rebuild the bytes through it, so a change to its members
 * or their order makes existing signatures fail. Beside the bytes it yields one digest per part,
 * which the signature entry stores. check_signature compares digests first, to name the parts that
 * differ, and verifies the Ed25519 signature only when the whole digest agrees.
 */
#include "core/sign/signed_record.h"

#include <algorithm>
#include <set>

#include "core/base/sha256.h"
#include "core/sign/canonical_json.h"

namespace pellum {
namespace {

std::string hex_sha256(std::string_view bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.hex_digest();
}

// Missing, of another type and empty all come back as the empty string, so a damaged signature
// entry is reported through a state instead of a thrown type error. An empty `sig` then fails the
// length test and an empty `digest` matches no real one.
std::string text_of(const Json& object, const char* key) {
  return object.is_object() && object.contains(key) && object.at(key).is_string() ? object.at(key).get<std::string>()
                                                                                  : std::string();
}

}  // namespace

Result<SignedForm> signed_form(const Json& subject) {
  if (!subject.is_object() || !subject.contains("record") || !subject.at("record").is_object())
    return fail(FailureKind::invalid, "签名的内容缺少记录");
  for (const char* key : {"project", "experiment", "template"})
    if (!subject.contains(key) || !subject.at(key).is_string())
      return fail(FailureKind::invalid, std::string("签名的内容缺少 ") + key);
  Json files = Json::array();
  std::set<std::string> names;
  if (subject.contains("files")) {
    if (!subject.at("files").is_array()) return fail(FailureKind::invalid, "签名的文件不是列表");
    for (const auto& file : subject.at("files")) {
      const std::string name = text_of(file, "name");
      const std::string digest = text_of(file, "sha256");
      if (name.empty() || !is_sha256_hex(digest, true))
        return fail(FailureKind::invalid, "签名的文件需要名称和 SHA-256：" + name);
      // Names must be unique because each file's digest is stored under "file:" and its name; a
      // second file of that name would overwrite the first.
      if (!names.insert(name).second) return fail(FailureKind::invalid, "两个文件同名：" + name);
      files.push_back(Json{{"name", name}, {"sha256", digest}});
    }
  }
  // canonical_json sorts the members of objects but keeps arrays in order, so without this the
  // same files listed in another order would give another digest.
  std::sort(files.begin(), files.end(), [](const Json& a, const Json& b) {
    return a.at("name").get<std::string>() < b.at("name").get<std::string>();
  });
  // Members are picked one by one, so anything else in the subject is left out of the signed
  // bytes.
  Json form = Json::object();
  form["format"] = kSignedExperimentFormat;
  form["project"] = subject.at("project");
  form["experiment"] = subject.at("experiment");
  form["template"] = subject.at("template");
  form["record"] = subject.at("record");
  form["files"] = files;
  auto canonical = canonical_json(form);
  if (!canonical) return fail(canonical.error());
  SignedForm out{*canonical, hex_sha256(*canonical), Json::object()};
  // One digest per field of the record: a change to `title` alone alters parts["title"] and leaves
  // the others equal.
  for (const auto& [key, value] : subject.at("record").items()) {
    auto part = canonical_json(value);
    if (!part) return fail(part.error());
    out.parts[key] = hex_sha256(*part);
  }
  // Hashes the template's text itself, not its quoted JSON form: the text ab is hashed as two
  // bytes, not four.
  out.parts["template"] = hex_sha256(subject.at("template").get<std::string>());
  for (const auto& file : files)
    out.parts["file:" + file.at("name").get<std::string>()] = file.at("sha256").get<std::string>();
  return out;
}

Result<Json> sign_subject(const Json& subject, const KeyIdentity& identity, std::string_view sealed_key,
                          std::string_view passphrase, std::string_view role, std::string_view at) {
  // Tested first, before the costly decryption of the key inside sign_message.
  if (role != "author" && role != "witness") return fail(FailureKind::invalid, "签名的身份只能是 author 或 witness");
  auto form = signed_form(subject);
  if (!form) return fail(form.error());
  auto signature = sign_message(sealed_key, passphrase, form->canonical);
  if (!signature) return fail(signature.error());
  Json out = Json::object();
  out["by"] = identity.name;
  out["keyId"] = identity.key_id;
  out["installation"] = identity.installation;
  out["role"] = role;
  out["at"] = at;
  out["digest"] = form->digest;
  out["sig"] = base64_of(std::string_view(reinterpret_cast<const char*>(signature->data()), signature->size()));
  out["parts"] = form->parts;
  return out;
}

std::string_view signature_state_name(SignatureState state) {
  switch (state) {
    case SignatureState::valid: return "valid";
    case SignatureState::changed: return "changed";
    case SignatureState::bad_signature: return "badSignature";
    case SignatureState::unknown_key: return "unknownKey";
    case SignatureState::malformed: return "malformed";
  }
  // The switch has no default, so compilers that warn on unhandled enumerators can point out a new
  // state; this line answers for values outside the enum.
  return "malformed";
}

SignatureCheck check_signature(const std::filesystem::path& root, const Json& subject, const Json& signature) {
  // The state starts as valid, so each failing step below must set it; reaching the end untouched
  // means that every check passed.
  SignatureCheck check;
  const std::string key_id = text_of(signature, "keyId");
  auto key = read_published_key(root, key_id);
  if (!key) {
    check.state = key.error().kind == FailureKind::not_found ? SignatureState::unknown_key : SignatureState::malformed;
    check.text = key.error().text;
    return check;
  }
  auto raw = bytes_of_base64(text_of(signature, "sig"), kEd25519SignatureBytes);
  if (!raw) {
    check.state = SignatureState::malformed;
    check.text = "签名不是 64 字节的 base64";
    return check;
  }
  auto form = signed_form(subject);
  if (!form) {
    check.state = SignatureState::malformed;
    check.text = form.error().text;
    return check;
  }
  if (form->digest != text_of(signature, "digest")) {
    check.state = SignatureState::changed;
    const Json recorded = signature.is_object() && signature.contains("parts") && signature.at("parts").is_object()
                              ? signature.at("parts")
                              : Json::object();
    // The union of names catches parts added or gone as well as altered. With title and body
    // recorded, and title (same digest) and notes now, `changed` becomes body, notes. The set also
    // keeps the list sorted and free of repeats.
    std::set<std::string> all;
    for (const auto& [name, digest] : recorded.items()) all.insert(name);
    for (const auto& [name, digest] : form->parts.items()) all.insert(name);
    for (const auto& name : all)
      if (!recorded.contains(name) || !form->parts.contains(name) || recorded.at(name) != form->parts.at(name))
        check.changed.push_back(name);
    // The whole digest differs though every part agrees. `project` and `experiment` have no part
    // of their own, so a difference in one of them alone ends here too.
    if (check.changed.empty()) {
      check.state = SignatureState::bad_signature;
      check.text = "签名所记的摘要与签名的内容不符";
    } else {
      check.text = "签名之后记录被改动";
    }
    return check;
  }
  Signature bytes{};
  // bytes_of_base64 has already held `raw` to exactly kEd25519SignatureBytes; the copy relies on
  // that.
  std::copy(raw->begin(), raw->end(), bytes.begin());
  // Verified over the bytes rebuilt from the current subject, so the stored digest only steers the
  // explanation and cannot by itself make a signature valid.
  auto valid = verify_message(key->public_key, form->canonical, bytes);
  // An error means the check could not be run, while false means it ran and the signature does not
  // fit the key.
  if (!valid) {
    check.state = SignatureState::malformed;
    check.text = valid.error().text;
  } else if (!*valid) {
    check.state = SignatureState::bad_signature;
    check.text = "签名与公钥 " + key_id + " 不符";
  }
  return check;
}

}  // namespace pellum
