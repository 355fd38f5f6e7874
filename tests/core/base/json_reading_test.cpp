// Documents from outside read whole or refused: nesting past the limit is a
// failure that says so, found without building (or recursing over) the tree.
#include "core/base/json_reading.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/deep_json.h"

namespace pellum {
namespace {

using testing::nested_arrays;
using testing::nested_objects;

// Each text is read from a string and from a stream, and both must give the same outcome. The deep
// text that is also cut off must report the limit, not the syntax error further on.
TEST(JsonDocument, RefusesNestingPastTheLimitFromTextAndFromAStream) {
  struct Case {
    std::string name;
    std::string text;
    std::string error;  // empty: read
  };
  // The limit is inclusive and counts the innermost array too: 63 objects around "[]" make 64
  // levels and are read, 64 objects make 65 and are refused.
  const std::vector<Case> cases = {
      {"200,000 arrays", nested_arrays(200000), "数组和对象嵌套超过 64 层"},
      {"200,000 objects", nested_objects(200000), "数组和对象嵌套超过 64 层"},
      {"deep member after shallow ones", R"({"a":1,"b":[2],"c":)" + nested_arrays(100000) + "}",
       "数组和对象嵌套超过 64 层"},
      {"deep and cut off", nested_arrays(1000).substr(0, 1500), "数组和对象嵌套超过 64 层"},
      {"64 levels", nested_objects(63, "[]"), ""},
      {"65 levels", nested_objects(64, "[]"), "数组和对象嵌套超过 64 层"},
      {"not JSON", "[1,", "不是 JSON：[json.exception.parse_error.101]"},
      {"something after the value", "{} x", "不是 JSON：[json.exception.parse_error.101]"},
      {"empty", "", "不是 JSON："},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case because reading uses the stream up.
    std::istringstream stream(c.text);
    for (const auto& read : {read_json_document(c.text, 64), read_json_document(stream, 64)}) {
      if (c.error.empty()) {
        ASSERT_TRUE(read) << read.error().text;
        EXPECT_EQ(read->dump(), Json::parse(c.text).dump());
      } else {
        ASSERT_FALSE(read);
        // Only the start is compared, since the parser's own message goes on with details of the
        // position.
        EXPECT_TRUE(read.error().text.starts_with(c.error)) << read.error().text;
      }
    }
  }
}

// A scalar counts 0 and a container is one more than its deepest member. In
// {"a":[{"b":[]}],"c":{}} the path through "a" and "b" passes object, array, object, array and
// gives 4, while "c" reaches only 2.
TEST(JsonDocument, DepthCountsContainersWithoutRecursion) {
  struct Case {
    std::string text;
    std::size_t depth;
  };
  const std::vector<Case> cases = {
      {"1", 0},           {"\"text\"", 0},          {"[]", 1},
      {"{}", 1},          {"[1,[2],[[3]],4]", 3},   {R"({"a":[{"b":[]}],"c":{}})", 4},
      {nested_objects(64, "[]"), 65},
  };
  for (const auto& c : cases) EXPECT_EQ(json_depth(Json::parse(c.text)), c.depth) << c.text;

  // Built by hand, far deeper than any reader lets in: counted all the same.
  Json deep = Json::array();
  // Each round wraps the tree in one more array by moving it; a copy would walk the whole tree
  // every time. One array to begin with and 100000 wraps give the 100001 expected below.
  for (int i = 0; i < 100000; ++i) {
    Json outer = Json::array();
    outer.push_back(std::move(deep));
    deep = std::move(outer);
  }
  EXPECT_EQ(json_depth(deep), 100001u);
}

}  // namespace
}  // namespace pellum
