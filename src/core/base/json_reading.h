// JSON from outside the program (page messages, the product site's version
// document, answer files) is read with its nesting bounded: containers past
// the limit are never built, so nothing later copies or walks a deep tree by
// recursion.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace pellum {

struct JsonReading {
  Json value;              // discarded when the text is not JSON
  std::string error;       // the parser's description when it is not
  bool too_deep = false;   // a container past the limit was left out (and all it held)
  // Where the first such container sat: the member name at each enclosing
  // level, "" where that level is an array.
  std::vector<std::string> deep_at;
};

// Parses `text` without building containers nested deeper than `max_depth`
// (the top-level value counts as level 1). Never recurses over the input.
[[nodiscard]] JsonReading read_json_bounded(std::string_view text, std::size_t max_depth);

}  // namespace pellum
