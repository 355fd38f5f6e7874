// The commands as the page calls them, through the command harness with a
// profile of its own for each user: an author and a witness on two
// installations sharing one archive folder.
#include <gtest/gtest.h>

#include <fstream>

#include "core/base/result.h"
#include "support/export_test_support.h"
#include "support/temp_dir.h"

namespace pellum {
namespace {

using testing::run_process;
using testing::TempDir;

struct Reply {
  bool ok = false;
  Json value;
  std::string kind;
};

Reply call(const std::filesystem::path& profile, const std::string& name, const Json& args) {
  const auto run = run_process({PELLUM_CMD_BINARY, name, args.dump()}, {{"XDG_DATA_HOME", profile.string()}});
  const Json out = Json::parse(run.out);
  Reply reply{out.at("ok").get<bool>(), out.value("value", Json()), out.value("kind", "")};
  if (!reply.ok) reply.value = out.at("error");
  return reply;
}

TEST(SignCommands, AnAuthorAndAWitnessOnTwoInstallationsShareOneFolder) {
  TempDir dir;
  const auto root = dir.path() / "root";
  const auto data = dir.write("root/P1/WB/20270103/P1-WB-20270103-001.csv", "dose,signal\n1,2\n");
  const auto author = dir.path() / "author";
  const auto witness = dir.path() / "witness";
  Json subject = {{"project", "P1"},
                  {"experiment", "e-1"},
                  {"template", "wb"},
                  {"record", {{"title", "印迹"}, {"body", "<p>x</p>"}}},
                  {"files", Json::array({{{"name", "P1-WB-20270103-001.csv"}, {"path", data}}})}};
  Json args = {{"root", root.string()}, {"subject", subject}, {"role", "author"}, {"passphrase", "author pass"},
               {"installation", "w-a"}, {"name", "王芳"}};

  EXPECT_TRUE(call(author, "signing_identity", Json::object()).value.is_null());
  const Reply signed_by_author = call(author, "sign_experiment", args);
  ASSERT_TRUE(signed_by_author.ok) << signed_by_author.value;
  EXPECT_TRUE(signed_by_author.value["madeKey"].get<bool>());
  const Json first = signed_by_author.value["signature"];
  EXPECT_EQ(first["by"], "王芳");
  EXPECT_EQ(signed_by_author.value["files"][0]["sha256"].get<std::string>().size(), 64u);

  // A wrong passphrase on a key that exists signs nothing and makes no other key.
  args["passphrase"] = "author pas";
  const Reply refused = call(author, "sign_experiment", args);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.kind, "denied");
  EXPECT_EQ(call(author, "signing_identity", Json::object()).value["keyId"], first["keyId"]);

  // The witness, on another installation, signs the same state.
  args["passphrase"] = "witness pass";
  args["role"] = "witness";
  args["name"] = "李雷";
  args["installation"] = "w-b";
  const Reply signed_by_witness = call(witness, "sign_experiment", args);
  ASSERT_TRUE(signed_by_witness.ok) << signed_by_witness.value;
  const Json second = signed_by_witness.value["signature"];
  EXPECT_NE(second["keyId"], first["keyId"]);
  EXPECT_EQ(second["digest"], first["digest"]);

  Json checked = subject;
  checked["files"][0]["sha256"] = signed_by_author.value["files"][0]["sha256"];
  const Json items = Json::array({{{"project", "P1"}, {"experiment", "e-1"}, {"subject", checked},
                                   {"signatures", Json::array({first, second})}}});
  // Checked by a third profile with no key of its own: only what the folder holds.
  const Reply verified = call(dir.path() / "reader", "verify_signatures", {{"root", root.string()}, {"items", items}});
  ASSERT_TRUE(verified.ok) << verified.value;
  ASSERT_EQ(verified.value.size(), 2u);
  EXPECT_EQ(verified.value[0]["state"], "valid");
  EXPECT_EQ(verified.value[1]["state"], "valid");

  Json tampered = items;
  tampered[0]["subject"]["record"]["title"] = "印迹 2";
  const Reply found = call(dir.path() / "reader", "verify_signatures", {{"root", root.string()}, {"items", tampered}});
  ASSERT_TRUE(found.ok);
  EXPECT_EQ(found.value[0]["state"], "changed");
  EXPECT_EQ(found.value[0]["changed"], Json::array({"title"}));

  // A file whose bytes changed after it was archived is not signed.
  std::ofstream(data, std::ios::app) << "3,4\n";
  args["subject"]["files"][0]["sha256"] = checked["files"][0]["sha256"];
  const Reply stale = call(witness, "sign_experiment", args);
  EXPECT_FALSE(stale.ok);
  EXPECT_EQ(stale.kind, "conflict");
}

// The bundle of a signed experiment is checked by openssl alone: each
// signature over record.json with its own public key; a changed record.json
// fails; a folder already there is not written over.
TEST(SignCommands, TheBundleOfASignedExperimentIsCheckedByOpensslAlone) {
  TempDir dir;
  const auto root = dir.path() / "root";
  const auto data = dir.write("root/P1/WB/20270103/P1-WB-20270103-001.csv", "dose,signal\n1,2\n");
  Json subject = {{"project", "P1"},
                  {"experiment", "e-1"},
                  {"template", "wb"},
                  {"record", {{"title", "印迹"}, {"body", "x"}}},
                  {"files", Json::array({{{"name", "P1-WB-20270103-001.csv"}, {"path", data}}})}};
  Json args = {{"root", root.string()}, {"subject", subject}, {"role", "author"}, {"passphrase", "a pass"},
               {"installation", "w-a"}, {"name", "王芳"}};
  const Reply author = call(dir.path() / "author", "sign_experiment", args);
  ASSERT_TRUE(author.ok) << author.value;
  args["role"] = "witness";
  args["passphrase"] = "w pass";
  args["name"] = "李雷";
  const Reply witness = call(dir.path() / "witness", "sign_experiment", args);
  ASSERT_TRUE(witness.ok) << witness.value;
  const auto out = dir.path() / "out";
  std::filesystem::create_directories(out);
  const Json bundle_args = {
      {"root", root.string()}, {"folder", out.string()}, {"name", "P1_印迹_签名包"}, {"subject", subject},
      {"signatures", Json::array({author.value["signature"], witness.value["signature"]})}};
  const Reply bundle = call(dir.path() / "reader", "signature_bundle", bundle_args);
  ASSERT_TRUE(bundle.ok) << bundle.value;
  const std::filesystem::path folder = bundle.value.get<std::string>();
  EXPECT_EQ(folder, out / "P1_印迹_签名包");
  const auto verify = [&](int n) {
    return run_process({"openssl", "pkeyutl", "-verify", "-pubin", "-inkey",
                        (folder / ("key-" + std::to_string(n) + ".pem")).string(), "-rawin", "-in",
                        (folder / "record.json").string(), "-sigfile",
                        (folder / ("signature-" + std::to_string(n) + ".sig")).string()});
  };
  for (int n : {1, 2}) {
    const auto run = verify(n);
    EXPECT_EQ(run.status, 0) << n << ": " << run.out << run.err;
    EXPECT_NE(run.out.find("Signature Verified Successfully"), std::string::npos) << run.out;
  }
  std::ifstream check_text(folder / "CHECK.txt");
  const std::string check((std::istreambuf_iterator<char>(check_text)), {});
  EXPECT_NE(check.find("openssl pkeyutl -verify -pubin -inkey key-2.pem -rawin -in record.json -sigfile signature-2.sig"),
            std::string::npos)
      << check;
  EXPECT_NE(check.find("witness, 李雷"), std::string::npos) << check;

  std::ofstream(folder / "record.json", std::ios::app) << " ";
  EXPECT_NE(verify(1).status, 0) << "a changed record.json fails";

  const Reply again = call(dir.path() / "reader", "signature_bundle", bundle_args);
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.kind, "exists");
  Json escape = bundle_args;
  escape["name"] = "../x";
  EXPECT_EQ(call(dir.path() / "reader", "signature_bundle", escape).kind, "invalid");
}

}  // namespace
}  // namespace pellum
