// RFC 3161 time stamps against a real authority made here: a test CA and a
// TSA certificate (timeStamping, critical) made with openssl, and
// `openssl ts -reply` behind a small HTTP server on 127.0.0.1 (local_tsa.py).
#include "core/sign/timestamp.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <fstream>

#include "core/base/sha256.h"
#include "core/sign/signing.h"
#include "support/export_test_support.h"
#include "support/temp_dir.h"

namespace pellum {
namespace {

using testing::read_all;
using testing::run_process;
using testing::TempDir;


void openssl(const std::vector<std::string>& args, const std::filesystem::path& in) {
  std::vector<std::string> argv{"sh", "-c", "cd \"$0\" && exec openssl \"$@\"", in.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto run = run_process(argv);
  ASSERT_EQ(run.status, 0) << run.err;
}

// A CA, a TSA certificate it issued, and the authority's configuration, in `dir`.
void make_authority(const std::filesystem::path& dir, const std::string& name) {
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "ext.cnf") << "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                                    "extendedKeyUsage=critical,timeStamping\n";
  std::ofstream(dir / "tsa.cnf") << "[ tsa ]\ndefault_tsa = tsa1\n[ tsa1 ]\nserial = " << (dir / "serial").string()
                                 << "\ncrypto_device = builtin\nsigner_digest = sha256\ndefault_policy = 1.2.3.4.1\n"
                                    "digests = sha256\naccuracy = secs:1\nordering = yes\ntsa_name = yes\n"
                                    "ess_cert_id_chain = no\ness_cert_id_alg = sha256\n";
  std::ofstream(dir / "serial") << "01\n";
  openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", "ca.key",
           "-out", "ca.crt", "-subj", "/CN=" + name + " CA", "-days", "2", "-addext",
           "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"},
          dir);
  openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", "tsa.key", "-out",
           "tsa.csr", "-subj", "/CN=" + name + " TSA"},
          dir);
  openssl({"x509", "-req", "-in", "tsa.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial", "-out",
           "tsa.crt", "-days", "2", "-extfile", "ext.cnf"},
          dir);
}

class LocalTsa : public ::testing::Test {
 protected:
  void SetUp() override {
    make_authority(dir_.path() / "tsa", "Pellum Test");
    make_authority(dir_.path() / "other", "Someone Else");
    const std::string script = (std::filesystem::path(__FILE__).parent_path() / "local_tsa.py").string();
    std::vector<char*> argv{const_cast<char*>("/usr/bin/python3"), const_cast<char*>(script.c_str()),
                            const_cast<char*>((dir_.path() / "tsa").c_str()), nullptr};
    const std::string folder = (dir_.path() / "tsa").string();
    argv[2] = const_cast<char*>(folder.c_str());
    gint out = -1;
    GError* error = nullptr;
    ASSERT_TRUE(g_spawn_async_with_pipes(nullptr, argv.data(), nullptr,
                                         static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                                         nullptr, nullptr, &pid_, &input_, &out, nullptr, &error))
        << (error ? error->message : "");
    // The server prints its port once it listens.
    std::string line;
    char c = 0;
    while (::read(out, &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(out);
    ASSERT_FALSE(line.empty()) << "the authority did not start";
    base_ = "http://127.0.0.1:" + line;
    trust_ = read_all(dir_.path() / "tsa" / "ca.crt");
  }
  void TearDown() override {
    if (input_ >= 0) ::close(input_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  static std::string digest_of(std::string_view bytes) {
    Sha256 hash;
    hash.update(bytes);
    const std::string hex = hash.hex_digest();
    std::string raw;
    for (std::size_t i = 0; i < hex.size(); i += 2) raw.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return raw;
  }

  TempDir dir_;
  GPid pid_ = 0;
  gint input_ = -1;  // held open while the test runs; the server ends when it closes
  std::string base_;
  std::string trust_;
};

TEST_F(LocalTsa, ATokenIsKeptOnlyWhenItIsForThisRequestAndFromATrustedAuthority) {
  const std::string digest = digest_of("the signature's bytes");
  auto token = request_timestamp(base_ + "/tsa", digest, trust_);
  ASSERT_TRUE(token) << token.error();
  EXPECT_LE(std::abs(token->time - static_cast<std::int64_t>(std::time(nullptr))), 120);

  // Kept, it checks out again; for another digest or nonce, or under another trust, it does not.
  EXPECT_TRUE(check_timestamp(digest, token->nonce, token->token, true, trust_));
  EXPECT_FALSE(check_timestamp(digest_of("other"), token->nonce, token->token, true, trust_));
  std::string nonce = token->nonce;
  nonce.back() = static_cast<char>(nonce.back() ^ 1);
  EXPECT_FALSE(check_timestamp(digest, nonce, token->token, true, trust_));
  auto stranger = check_timestamp(digest, token->nonce, token->token, true, read_all(dir_.path() / "other" / "ca.crt"));
  ASSERT_FALSE(stranger);
  EXPECT_EQ(stranger.error().kind, FailureKind::invalid);
  std::string flipped = token->token;
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 1);
  EXPECT_FALSE(check_timestamp(digest, token->nonce, flipped, true, trust_));

  // openssl checks the kept token as well.
  std::ofstream(dir_.path() / "token.der", std::ios::binary) << token->token;
  std::string hex;
  for (unsigned char c : digest) {
    static constexpr char kHex[] = "0123456789abcdef";
    hex.push_back(kHex[c >> 4]);
    hex.push_back(kHex[c & 15]);
  }
  const auto verified = run_process({"openssl", "ts", "-verify", "-digest", hex, "-in",
                                     (dir_.path() / "token.der").string(), "-token_in", "-CAfile",
                                     (dir_.path() / "tsa" / "ca.crt").string()});
  EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
  EXPECT_NE(verified.out.find("Verification: OK"), std::string::npos) << verified.out;
}

TEST_F(LocalTsa, AnswersThatDoNotHoldAreRefusedWithTheirKind) {
  const std::string digest = digest_of("the signature's bytes");
  struct Case {
    std::string url;
    FailureKind kind;
  };
  const std::vector<Case> cases{
      {base_ + "/other-digest", FailureKind::invalid},  // a true token, for another digest
      {base_ + "/other-nonce", FailureKind::invalid},   // a true token, for another request
      {base_ + "/garbage", FailureKind::invalid},
      {base_ + "/error", FailureKind::unavailable},
      {base_ + "/silent", FailureKind::unavailable},  // never answers: given up on after its silence, no hang
      {"http://127.0.0.1:9/tsa", FailureKind::unavailable},  // nobody listens
      {"ftp://127.0.0.1/tsa", FailureKind::invalid},
  };
  for (const auto& c : cases) {
    auto token = request_timestamp(c.url, digest, trust_);
    ASSERT_FALSE(token) << c.url;
    EXPECT_EQ(token.error().kind, c.kind) << c.url << ": " << token.error().text;
  }
  auto untrusted = request_timestamp(base_ + "/tsa", digest, read_all(dir_.path() / "other" / "ca.crt"));
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().kind, FailureKind::invalid);
}

// The commands as the page calls them: a stamp on a signature, then verify
// checking the kept token, and finding it changed.
TEST_F(LocalTsa, TheCommandsStampASignatureAndVerifyCheckTheKeptToken) {
  const auto call = [&](const std::string& name, const Json& args) {
    const auto run = run_process({PELLUM_CMD_BINARY, name, args.dump()}, {{"XDG_DATA_HOME", dir_.str()}});
    return Json::parse(run.out);
  };
  const std::string trust_file = (dir_.path() / "tsa" / "ca.crt").string();
  Json signature = {{"keyId", "0123456789abcdef"}, {"sig", base64_of(std::string(64, 'x'))}};
  const Json stamped = call("timestamp_signature", {{"url", base_ + "/tsa"}, {"trustFile", trust_file}, {"signature", signature}});
  ASSERT_TRUE(stamped["ok"].get<bool>()) << stamped;
  signature["tsa"] = stamped["value"];
  Json subject = {{"project", "P"}, {"experiment", "e"}, {"template", "wb"}, {"record", Json::object()}};
  const auto verify = [&](const Json& sig) {
    const Json items = Json::array({{{"subject", subject}, {"signatures", Json::array({sig})}}});
    return call("verify_signatures", {{"root", dir_.str()}, {"items", items}, {"trustFile", trust_file}});
  };
  EXPECT_EQ(verify(signature)["value"][0]["timestamp"], "valid") << verify(signature);

  Json other_sig = signature;
  other_sig["sig"] = base64_of(std::string(64, 'y'));  // the token was made for another signature
  EXPECT_EQ(verify(other_sig)["value"][0]["timestamp"], "invalid");
  Json tampered = signature;  // one byte of the token changed
  std::string token = tampered["tsa"]["token"].get<std::string>();
  token[token.size() / 2] = token[token.size() / 2] == 'A' ? 'B' : 'A';
  tampered["tsa"]["token"] = token;
  EXPECT_EQ(verify(tampered)["value"][0]["timestamp"], "invalid") << verify(tampered);
  Json pending = signature;
  pending["tsa"] = {{"state", "pending"}};
  EXPECT_EQ(verify(pending)["value"][0]["timestamp"], "pending");

  const Json offline = call("timestamp_signature", {{"url", "http://127.0.0.1:9/tsa"}, {"trustFile", trust_file}, {"signature", signature}});
  EXPECT_FALSE(offline["ok"].get<bool>());
  EXPECT_EQ(offline["kind"], "unavailable");
}

// A signature stamped by the authority and exported as a bundle: the two
// commands its CHECK.txt names pass on the bundle's files alone.
TEST_F(LocalTsa, ABundleIsCheckedByTheOpensslCommandsItNames) {
  const auto call = [&](const std::string& name, const Json& args) {
    const auto run = run_process({PELLUM_CMD_BINARY, name, args.dump()}, {{"XDG_DATA_HOME", dir_.str()}});
    return Json::parse(run.out);
  };
  const std::string trust_file = (dir_.path() / "tsa" / "ca.crt").string();
  const auto root = dir_.path() / "root";
  std::filesystem::create_directories(root);
  const Json subject = {{"project", "P"}, {"experiment", "e"}, {"template", "wb"},
                        {"record", {{"title", "印迹"}}}, {"files", Json::array()}};
  const Json made = call("sign_experiment", {{"root", root.string()}, {"subject", subject}, {"role", "author"},
                                             {"passphrase", "long enough"}, {"installation", "w"}, {"name", "N"}});
  ASSERT_TRUE(made["ok"].get<bool>()) << made;
  Json signature = made["value"]["signature"];
  const Json stamped = call("timestamp_signature", {{"url", base_ + "/tsa"}, {"trustFile", trust_file}, {"signature", signature}});
  ASSERT_TRUE(stamped["ok"].get<bool>()) << stamped;
  signature["tsa"] = stamped["value"];
  const auto out = dir_.path() / "out";
  std::filesystem::create_directories(out);
  const Json bundle = call("signature_bundle", {{"root", root.string()}, {"folder", out.string()}, {"name", "b"},
                                                {"subject", subject}, {"signatures", Json::array({signature})},
                                                {"trustFile", trust_file}});
  ASSERT_TRUE(bundle["ok"].get<bool>()) << bundle;
  const std::string folder = bundle["value"].get<std::string>();
  const auto checked = run_process({"/bin/bash", "-c", "cd \"$0\" && grep '^openssl' CHECK.txt | bash -e", folder});
  EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
  EXPECT_NE(checked.out.find("Signature Verified Successfully"), std::string::npos) << checked.out;
  EXPECT_NE(checked.out.find("Verification: OK"), std::string::npos) << checked.out;
}

}  // namespace
}  // namespace pellum
