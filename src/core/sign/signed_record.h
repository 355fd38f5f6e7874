// What a signature on an experiment covers and how it is checked. The page
// names the experiment's state (its `subject`):
//   { project, experiment, template, record, files: [{ name, sha256 }] }
// where `record` is every field the user edits (title, date, body, notes,
// field values, ...). The signed bytes are the canonical JSON
// (canonical_json.h) of
//   { format: "pellum-lab/signed-experiment/1", project, experiment,
//     template, record, files }
// with the files sorted by name. A signature keeps, beside the Ed25519
// signature over those bytes, the SHA-256 of the whole and of each part
// (`parts`: each field of the record, "template", and "file:<name>"), so that
// a check that finds the bytes changed can name what changed.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/sign/signing_key.h"

namespace pellum {

inline constexpr char kSignedExperimentFormat[] = "pellum-lab/signed-experiment/1";

struct SignedForm {
  std::string canonical;  // the bytes signed
  std::string digest;     // their SHA-256, hex
  Json parts;             // part name -> SHA-256 of its canonical JSON
};

// Fails (kind invalid) on a subject without its members or with two files of one name.
[[nodiscard]] Result<SignedForm> signed_form(const Json& subject);

// A signature entry: { by, keyId, installation, role, at, digest, sig, parts }.
[[nodiscard]] Result<Json> sign_subject(const Json& subject, const KeyIdentity& identity, std::string_view sealed_key,
                                        std::string_view passphrase, std::string_view role, std::string_view at);

enum class SignatureState { valid, changed, bad_signature, unknown_key, malformed };
std::string_view signature_state_name(SignatureState state);

struct SignatureCheck {
  SignatureState state = SignatureState::valid;
  std::vector<std::string> changed;  // parts whose digest differs, added or gone
  std::string text;                  // what is wrong, for the user
};

// Checks `signature` against the key published beside the record in `root`
// and against `subject` as it stands now.
SignatureCheck check_signature(const std::filesystem::path& root, const Json& subject, const Json& signature);

}  // namespace pellum
