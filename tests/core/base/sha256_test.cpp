/*
 * Checks that the incremental hasher, the file hasher and the hex-digest helpers agree with known
 * SHA-256 digests. The same inputs go through one update, through many uneven updates and through
 * a file on disk, so a buffering error shows up as a mismatch between the routes. The hasher's
 * state is also followed across a digest and a move.
 */
#include "core/base/sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/update/update_digest.h"
#include "support/temp_dir.h"

namespace pellum {
namespace {

using testing::TempDir;

// 1 MiB of the bytes 0, 1, …, 250, 0, 1, … (digest taken with sha256sum).
std::string mebibyte_pattern() {
  // 251 is prime and shares no factor with the 64-byte SHA-256 block, so neighbouring blocks
  // differ and swapping or repeating one changes the digest.
  std::string out(1 << 20, '\0');
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(i % 251);
  return out;
}
constexpr const char* kMebibyteDigest = "631b84027d6b9e52b539c4e8373622d23032dfadc64d60af87339c9037e4f769";

TEST(Sha256, KnownVectorsWholeAndInPieces) {
  const std::vector<std::pair<std::string, std::string>> vectors = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {mebibyte_pattern(), kMebibyteDigest},
  };
  for (const auto& [input, digest] : vectors) {
    Sha256 whole;
    whole.update(input);
    EXPECT_EQ(whole.hex_digest(), digest) << "whole, " << input.size() << " bytes";

    Sha256 pieces;
    // at advances by the old step before step is recomputed, giving pieces of 1, 8, 57, 400, 2801,
    // … bytes, never more than 4099, so the cuts fall at shifting offsets within a block. substr
    // shortens the last piece, and empty input makes no update at all.
    for (std::size_t at = 0, step = 1; at < input.size(); at += step, step = step * 7 % 4099 + 1)
      pieces.update(std::string_view(input).substr(at, step));
    EXPECT_EQ(pieces.hex_digest(), digest) << "pieces, " << input.size() << " bytes";
  }
}

TEST(Sha256, StartsOverAfterDigestAndMoves) {
  Sha256 hasher;
  hasher.update("abc");
  (void)hasher.hex_digest();
  // The discarded call above also reset the hasher, so this is the digest of no input rather than
  // that of "abc" again.
  EXPECT_EQ(hasher.hex_digest(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  hasher.update("ab");
  Sha256 moved = std::move(hasher);
  // The two bytes taken in before the move must travel with it for the result to be the digest of
  // "abc".
  moved.update("c");
  EXPECT_EQ(moved.hex_digest(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256, WholeFile) {
  TempDir tmp;
  // Larger than one read chunk, so the chunks are joined.
  std::string three = mebibyte_pattern() + mebibyte_pattern() + "x";
  struct Case {
    std::string name;
    std::string content;
    std::string digest;
  };
  const std::vector<Case> cases = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"mib", mebibyte_pattern(), kMebibyteDigest},
  };
  for (const auto& c : cases) {
    auto got = sha256_file(tmp.write(c.name, c.content));
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(*got, c.digest) << c.name;
  }
  // The in-memory hasher supplies the expected digest for these 2,097,153 bytes, so the test
  // compares the two routes.
  Sha256 expected;
  expected.update(three);
  auto got = sha256_file(tmp.write("three", three));
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, expected.hex_digest());

  auto missing = sha256_file(tmp.path() / "nope");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text.find("No such file or directory"), std::string::npos) << missing.error().text;
  EXPECT_FALSE(sha256_file(tmp.path())) << "a directory is not hashed";
}

TEST(Sha256, HexForms) {
  const std::string lower = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  std::string upper = lower;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string text;
    bool any_case;
    bool lower_only;
  };
  // The refused texts have 63 digits, 65 digits, 64 characters with one that is not hexadecimal,
  // and none.
  const std::vector<Case> cases = {
      {lower, true, true},
      {upper, true, false},
      {lower.substr(1), false, false},
      {lower + "0", false, false},
      {lower.substr(1) + "g", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_sha256_hex(c.text), c.any_case) << c.text;
    EXPECT_EQ(is_sha256_hex(c.text, true), c.lower_only) << c.text;
  }
  EXPECT_TRUE(sha256_matches(upper, lower));
  EXPECT_FALSE(sha256_matches(lower, upper)) << "the computed side is always lower case";
  // Equal texts still do not match when they are not a valid digest.
  EXPECT_FALSE(sha256_matches(lower.substr(1) + "g", lower.substr(1) + "g"));
}

}  // namespace
}  // namespace pellum
