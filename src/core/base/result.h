// Failures are values: a readable text, never an exception across the bridge.
#pragma once

#include <expected>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace pellum {

// Insertion-ordered, so records and replies keep the key order they are built in.
using Json = nlohmann::ordered_json;

// std::expected with a failure text, as its own type so that a call whose
// outcome is dropped is flagged wherever it is made, not only where the
// function was declared [[nodiscard]]. A failure that is deliberately let go
// says so with a (void) cast and a reason beside it.
template <class T>
class [[nodiscard]] Result : public std::expected<T, std::string> {
 public:
  using Base = std::expected<T, std::string>;
  using Base::Base;
  Result() = default;
  // The monadic members (and_then, transform, ...) answer the base type.
  Result(Base outcome) : Base(std::move(outcome)) {}
};

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace pellum
