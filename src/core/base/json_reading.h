// JSON from outside the program (page messages and documents, the product
// site's version document, answer files, the record files in the archive root,
// .eln metadata) is read with its nesting bounded: containers past the limit
// are never built, so nothing later copies, writes or frees a deep tree by
// recursion. Nothing here recurses over the input either.
#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace pellum {

struct JsonReading {
  Json value;             // discarded when the text is not JSON
  std::string error;      // the parser's description when it is not
  bool too_deep = false;  // a container past the limit was left out (and all it held)
  // Where the first such container sat: the member name at each enclosing
  // level, "" where that level is an array.
  std::vector<std::string> deep_at;
};

// Parses `text` without building containers nested deeper than `max_depth`
// (the top-level value counts as level 1); the rest is still read, so that a
// caller can see the members around a deep one.
[[nodiscard]] JsonReading read_json_bounded(std::string_view text, std::size_t max_depth);

// A document that is read whole or not at all. Fails when it is not JSON
// ("不是 JSON：" and the parser's description) or when a container sits deeper
// than `max_depth` ("数组和对象嵌套超过 N 层"); reading stops at the first
// such container.
[[nodiscard]] Result<Json> read_json_document(std::string_view text, std::size_t max_depth);
[[nodiscard]] Result<Json> read_json_document(std::istream& in, std::size_t max_depth);

// The failure text read_json_document gives for nesting past `max_depth`.
[[nodiscard]] std::string too_deep_document_text(std::size_t max_depth);

// Levels of containers in `value`, itself included (0 for a number, a text,
// true, false or null), counted without recursion.
[[nodiscard]] std::size_t json_depth(const Json& value);

}  // namespace pellum
