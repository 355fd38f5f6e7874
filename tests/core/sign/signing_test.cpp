// The signing key as the profile keeps it, and signatures on an experiment
// checked against what is published beside the record; openssl reads what is
// written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "core/sign/canonical_json.h"
#include "core/sign/signed_record.h"
#include "core/sign/signing_key.h"
#include "support/export_test_support.h"
#include "support/temp_dir.h"

namespace pellum {
namespace {

using testing::read_all;
using testing::run_process;
using testing::TempDir;


unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

Json subject() {
  return Json::parse(R"({"project":"P1","experiment":"e-1","template":"wb",
    "record":{"title":"Western 印迹","date":"2027-01-03","body":"<p>第一步</p>","notes":"","values":{"dose":2.5}},
    "files":[{"name":"P1-WB-20270103-001.png","sha256":"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"}]})");
}

TEST(SigningKey, KeptEncryptedInAPrivateFileThatOpensOnlyWithItsPassphrase) {
  TempDir dir;
  const auto folder = dir.path() / "profile" / "signing";
  auto made = create_own_key(folder, "王 芳", "w-inst", "correct horse", "2027-01-03T10:00:00Z");
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(folder / "key.pem"), 0600u);
  EXPECT_EQ(mode_of(folder / "key.json"), 0600u);
  const std::string pem = read_all(folder / "key.pem");
  EXPECT_TRUE(pem.starts_with("-----BEGIN ENCRYPTED PRIVATE KEY-----")) << pem;
  EXPECT_EQ(pem.find("correct horse"), std::string::npos);
  EXPECT_EQ(read_all(folder / "key.json").find("correct horse"), std::string::npos);

  // A second key is never made over the first.
  auto again = create_own_key(folder, "王 芳", "w-inst", "other", "2027-01-03T10:00:00Z");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, FailureKind::exists);

  auto own = read_own_key(folder);
  ASSERT_TRUE(own && *own);
  EXPECT_EQ((*own)->key_id, made->key_id);
  EXPECT_EQ((*own)->name, "王 芳");

  auto wrong = sign_message(pem, "correct hors", "message");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind, FailureKind::denied);
  auto right = sign_message(pem, "correct horse", "message");
  ASSERT_TRUE(right) << right.error();
  EXPECT_EQ(verify_message(made->public_key, "message", *right).value_or(false), true);

  // openssl reads the file as PKCS#8 under scrypt: the right passphrase
  // opens it (to the same public key), a wrong one does not.
  const auto pub = dir.path() / "from-openssl.pem";
  const auto opened = run_process({"openssl", "pkey", "-in", (folder / "key.pem").string(), "-passin",
                                   "pass:correct horse", "-pubout", "-out", pub.string()});
  ASSERT_EQ(opened.status, 0) << opened.err;
  EXPECT_EQ(read_all(pub), public_key_pem(made->public_key).value_or(""));
  EXPECT_NE(run_process({"openssl", "pkey", "-in", (folder / "key.pem").string(), "-passin", "pass:wrong", "-noout"})
                .status,
            0);
  const auto parsed = run_process({"openssl", "asn1parse", "-in", (folder / "key.pem").string()});
  EXPECT_NE(parsed.out.find(":scrypt"), std::string::npos) << parsed.out;
  EXPECT_NE(parsed.out.find(":aes-256-cbc"), std::string::npos) << parsed.out;
}

struct Signed {
  TempDir dir;
  KeyIdentity identity;
  Json signature;
};

void sign_into(Signed& s, const char* name) {
  const auto folder = s.dir.path() / name;
  auto made = create_own_key(folder, name, "w-inst", "pass phrase", "2027-01-03T10:00:00Z");
  ASSERT_TRUE(made) << made.error();
  s.identity = *made;
  ASSERT_TRUE(publish_key(s.dir.path() / "root", s.identity));
  auto signature = sign_subject(subject(), s.identity, read_all(folder / "key.pem"), "pass phrase", "author",
                                "2027-01-03T10:01:00Z");
  ASSERT_TRUE(signature) << signature.error();
  s.signature = *signature;
}

TEST(SignedExperiment, AWrongPassphraseSignsNothing) {
  TempDir dir;
  auto made = create_own_key(dir.path(), "a", "w", "pass phrase", "t");
  ASSERT_TRUE(made);
  auto signature = sign_subject(subject(), *made, read_all(dir.path() / "key.pem"), "pass phrasE", "author", "t");
  ASSERT_FALSE(signature);
  EXPECT_EQ(signature.error().kind, FailureKind::denied);
}

struct Tampering {
  const char* what;
  void (*change)(Json& subject, Json& signature);
  SignatureState state;
  std::vector<std::string> changed;
};

class SignatureTamperings : public ::testing::TestWithParam<Tampering> {};

TEST_P(SignatureTamperings, AreFoundAndNamed) {
  Signed s;
  sign_into(s, "author");
  const auto root = s.dir.path() / "root";
  ASSERT_EQ(check_signature(root, subject(), s.signature).state, SignatureState::valid);

  const auto& t = GetParam();
  Json changed_subject = subject();
  Json changed_signature = s.signature;
  t.change(changed_subject, changed_signature);
  const auto check = check_signature(root, changed_subject, changed_signature);
  EXPECT_EQ(check.state, t.state) << t.what << ": " << check.text;
  EXPECT_EQ(check.changed, t.changed) << t.what;
}

void flip_signature_byte(Json&, Json& signature) {
  std::string sig = signature["sig"];
  auto raw = bytes_of_base64(sig, kEd25519SignatureBytes).value();
  raw[10] = static_cast<char>(raw[10] ^ 0x01);
  signature["sig"] = base64_of(raw);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignatureTamperings,
    ::testing::Values(
        Tampering{"a field", [](Json& s, Json&) { s["record"]["values"]["dose"] = 2.6; }, SignatureState::changed,
                  {"values"}},
        Tampering{"the body", [](Json& s, Json&) { s["record"]["body"] = "<p>第一步 </p>"; }, SignatureState::changed,
                  {"body"}},
        Tampering{"a field added", [](Json& s, Json&) { s["record"]["operator"] = "x"; }, SignatureState::changed,
                  {"operator"}},
        Tampering{"a file's digest",
                  [](Json& s, Json&) { s["files"][0]["sha256"] = std::string(64, 'a'); },
                  SignatureState::changed,
                  {"file:P1-WB-20270103-001.png"}},
        Tampering{"the template", [](Json& s, Json&) { s["template"] = "pcr"; }, SignatureState::changed,
                  {"template"}},
        Tampering{"one byte of the signature", flip_signature_byte, SignatureState::bad_signature, {}},
        Tampering{"the digest the signature records, with its parts",
                  [](Json& s, Json& sig) {
                    s["record"]["title"] = "other";
                    auto form = signed_form(s).value();
                    sig["digest"] = form.digest;
                    sig["parts"] = form.parts;
                  },
                  SignatureState::bad_signature,
                  {}},
        Tampering{"a key nobody published", [](Json&, Json& sig) { sig["keyId"] = "0123456789abcdef"; },
                  SignatureState::unknown_key, {}}));

TEST(SignedExperiment, KeyOrderAndTheFilesOrderDoNotChangeWhatIsSigned) {
  Json a = subject();
  a["files"].push_back(Json{{"name", "A.csv"}, {"sha256", std::string(64, 'b')}});
  Json b = Json::parse(R"({"template":"wb","files":[],"record":{},"experiment":"e-1","project":"P1"})");
  b["record"] = Json::parse(R"({"values":{"dose":2.5},"notes":"","body":"<p>第一步</p>","date":"2027-01-03","title":"Western 印迹"})");
  b["files"] = Json::array({a["files"][1], a["files"][0]});
  EXPECT_EQ(signed_form(a).value().canonical, signed_form(b).value().canonical);
}

TEST(SignedExperiment, AnotherKeyPublishedUnderTheIdIsRefused) {
  Signed s;
  sign_into(s, "author");
  TempDir other;
  auto intruder = create_own_key(other.path(), "mallory", "w", "p", "t").value();
  // Mallory's key written under the author's id.
  intruder.key_id = s.identity.key_id;
  const auto file = s.dir.path() / "root" / ".pellum-lab" / "keys" / (s.identity.key_id + ".json");
  std::ofstream(file) << identity_json(intruder).dump();
  const auto check = check_signature(s.dir.path() / "root", subject(), s.signature);
  EXPECT_EQ(check.state, SignatureState::malformed) << check.text;
}

// What is published and signed can be checked without this program.
TEST(SignedExperiment, OpensslVerifiesTheSignatureOverTheCanonicalForm) {
  Signed s;
  sign_into(s, "author");
  const auto& dir = s.dir.path();
  std::ofstream(dir / "record.json", std::ios::binary) << signed_form(subject()).value().canonical;
  std::ofstream(dir / "record.sig", std::ios::binary) << bytes_of_base64(s.signature["sig"].get<std::string>(), 64).value();
  std::ofstream(dir / "pub.pem") << public_key_pem(s.identity.public_key).value();
  const auto verified = run_process({"openssl", "pkeyutl", "-verify", "-pubin", "-inkey", (dir / "pub.pem").string(),
                                     "-rawin", "-in", (dir / "record.json").string(), "-sigfile",
                                     (dir / "record.sig").string()});
  EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
  EXPECT_NE(verified.out.find("Signature Verified Successfully"), std::string::npos) << verified.out;
  const auto digest = run_process({"openssl", "dgst", "-sha256", "-r", (dir / "record.json").string()});
  EXPECT_EQ(digest.out.substr(0, 64), s.signature["digest"].get<std::string>());
}

}  // namespace
}  // namespace pellum
