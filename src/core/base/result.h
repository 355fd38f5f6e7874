// Failures are values (core/base/failure.h: a kind and a readable text),
// never an exception across the bridge.
#pragma once

#include <expected>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/base/failure.h"

namespace pellum {

// Insertion-ordered, so records and replies keep the key order they are built in.
using Json = nlohmann::ordered_json;

// std::expected with a Failure, as its own type so that a call whose outcome
// is dropped is flagged wherever it is made, not only where the function was
// declared [[nodiscard]]. A failure that is deliberately let go says so with a
// (void) cast and a reason beside it.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Failure> {
 public:
  using Base = std::expected<T, Failure>;
  using Base::Base;
  Result() = default;
  // The monadic members (and_then, transform, ...) answer the base type.
  Result(Base outcome) : Base(std::move(outcome)) {}
};

// A failure of kind `failed`: nothing a caller decides by, only a text to show.
inline std::unexpected<Failure> fail(std::string text) {
  return std::unexpected(Failure{FailureKind::failed, std::move(text)});
}

inline std::unexpected<Failure> fail(FailureKind kind, std::string text) {
  return std::unexpected(Failure{kind, std::move(text)});
}

// A failure passed on as it is, its kind kept.
inline std::unexpected<Failure> fail(Failure failure) { return std::unexpected(std::move(failure)); }

// A failure passed on behind a text saying what was being done ("写入记录失败："),
// its kind kept.
inline std::unexpected<Failure> fail(std::string_view lead, const Failure& cause) {
  return std::unexpected(Failure{cause.kind, std::string(lead) + cause.text});
}

}  // namespace pellum
