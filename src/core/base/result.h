// Failures are values: a readable text, never an exception across the bridge.
#pragma once

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace pellum {

// Insertion-ordered, so records and replies keep the key order they are built in.
using Json = nlohmann::ordered_json;

template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace pellum
