// A failure as a value: what kind of failure it is, which callers (the page
// above all) decide by, and the readable text the user is shown.
#pragma once

#include <cstddef>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace pellum {

// Stable across the bridge by name (failure_kind_name): add a kind at the end
// of this list and in kFailureKindNames, and the page can test for it.
enum class FailureKind {
  failed,       // anything not named below
  cancelled,    // the user (or a newer request) stopped the work
  conflict,     // another writer got there first
  not_found,    // a file, folder or entry that is not there
  no_space,     // the disk or the quota is full
  exists,       // something is already there under that name
  denied,       // no permission, or a read-only place
  invalid,      // the input is not what the command takes
  busy,         // held by another program or task; later may work
  unavailable,  // a service or part of the desktop that is not there
};

inline constexpr std::string_view kFailureKindNames[] = {
    "failed", "cancelled", "conflict", "not_found", "no_space", "exists", "denied", "invalid", "busy", "unavailable",
};

constexpr std::string_view failure_kind_name(FailureKind kind) {
  return kFailureKindNames[static_cast<std::size_t>(kind)];
}

constexpr std::optional<FailureKind> failure_kind_named(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kFailureKindNames); ++i)
    if (kFailureKindNames[i] == name) return static_cast<FailureKind>(i);
  return std::nullopt;
}

struct Failure {
  FailureKind kind = FailureKind::failed;
  std::string text;

  bool operator==(const Failure&) const = default;
};

// As a test's or a log's message shows it: the text, then the kind.
inline std::ostream& operator<<(std::ostream& out, const Failure& failure) {
  return out << failure.text << " [" << failure_kind_name(failure.kind) << "]";
}

}  // namespace pellum
