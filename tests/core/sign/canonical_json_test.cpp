#include "core/sign/canonical_json.h"

#include <gtest/gtest.h>

namespace pellum {
namespace {

struct CanonicalCase {
  const char* what;
  const char* input;  // JSON text, read as the bridge reads it
  const char* canonical;
};

class CanonicalJson : public ::testing::TestWithParam<CanonicalCase> {};

TEST_P(CanonicalJson, WritesTheOneCanonicalText) {
  const auto& c = GetParam();
  auto text = canonical_json(Json::parse(c.input));
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, c.canonical) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CanonicalJson,
    ::testing::Values(
        CanonicalCase{"members by their names' bytes, at every level", R"({"b":1,"a":{"z":[{"y":1,"x":2}],"aa":0},"A":2})",
                      R"({"A":2,"a":{"aa":0,"z":[{"x":2,"y":1}]},"b":1})"},
        // U+00E9 (C3 A9) < U+4E2D (E4 B8 AD) < U+1F600 (F0 ...): by code point, not by UTF-16 units,
        // where U+1F600's surrogates (D83D) would sort before U+FF21.
        CanonicalCase{"names beyond ASCII by code point", R"({"😀":1,"Ａ":2,"中":3,"é":4,"z":5})",
                      R"({"z":5,"é":4,"中":3,"Ａ":2,"😀":1})"},
        CanonicalCase{"text kept as UTF-8, only quotes, backslashes and controls escaped",
                      R"({"t":"细胞 \u00e9 \"q\" \\ \n\t\u0001 😀 </"})", "{\"t\":\"细胞 é \\\"q\\\" \\\\ \\n\\t\\u0001 😀 </\"}"},
        CanonicalCase{"no whitespace kept", "{ \"a\" : [ 1 , 2 ] ,\n \"b\" : { } }", R"({"a":[1,2],"b":{}})"},
        CanonicalCase{"numbers as their shortest text", R"([1.5,0.1,100,-3,2.50,1e21,1e300,-0.0,12345678901234567890])",
                      R"([1.5,0.1,100,-3,2.5,1e+21,1e+300,-0.0,12345678901234567890])"},
        CanonicalCase{"literals", R"([true,false,null,"",[],{}])", R"([true,false,null,"",[],{}])"}));

TEST(CanonicalJsonText, RefusesTextThatIsNotUtf8) {
  const Json value = {{"title", std::string("bad \xC3\x28 byte")}};
  auto text = canonical_json(value);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().kind, FailureKind::invalid);
}

}  // namespace
}  // namespace pellum
