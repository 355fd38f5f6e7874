// JSON texts nested as deep as a hostile file makes them: a few bytes per
// level, so that a small file (or a smaller archive) holds many thousands.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pellum::testing {

// `depth` arrays around `inner`: [[[1]]].
inline std::string nested_arrays(std::size_t depth, std::string_view inner = "1") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// `depth` objects around `inner`: {"a":{"a":1}}.
inline std::string nested_objects(std::size_t depth, std::string_view inner = "1") {
  std::string text;
  text.reserve(depth * 6 + inner.size());
  for (std::size_t i = 0; i < depth; ++i) text += R"({"a":)";
  text += inner;
  text.append(depth, '}');
  return text;
}

}  // namespace pellum::testing
