// Earlier copies of the workspace file kept beside it under .pellum-lab/history:
// their file names, and which of them the schedule keeps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellum {

inline constexpr std::int64_t kHourMs = 3'600'000;
inline constexpr std::int64_t kDayMs = 24 * kHourMs;
// One generation per hour is kept this far back, then one per day, then none.
inline constexpr std::int64_t kHourlyWindowMs = 48 * kHourMs;
inline constexpr std::int64_t kDailyWindowMs = 60 * kDayMs;

struct Generation {
  std::int64_t saved_at_ms = 0;  // when its content was written as the workspace file
  // Set aside on purpose (before a restore, before another document was
  // written over it, or a file that could not be read): never removed.
  bool pinned = false;
};

// "workspace-20261113-140509-123Z.json", with "-kept" before ".json" when pinned.
// The time is UTC so that names sort by time and never repeat across a clock change.
[[nodiscard]] std::string generation_file_name(const Generation& generation);
[[nodiscard]] std::optional<Generation> parse_generation_file_name(std::string_view name);

// A save another installation's newer file kept from overwriting, beside the
// workspace file: "conflict-<writer>-20261113-140509-123Z.json".
struct ConflictFile {
  std::string writer;
  std::int64_t saved_at_ms = 0;  // when the conflict file was started
};

[[nodiscard]] std::string conflict_file_name(const ConflictFile& conflict);
[[nodiscard]] std::optional<ConflictFile> parse_conflict_file_name(std::string_view name);

// For each generation, whether the schedule keeps it at `now`:
// - every pinned one;
// - of the others, the newest of each hour while it was replaced less than 48
//   hours ago, then the newest of each day while it was replaced less than 60
//   days ago, then none.
// An unpinned generation was replaced when the next unpinned one was saved; the
// newest was replaced just now, so it always stays (a record saved months ago and
// then written over is that one generation). Hours and days are those of the
// save, counted in local time (`utc_offset_ms` east of UTC). A time in the
// future (another computer's clock) counts as now.
[[nodiscard]] std::vector<bool> generations_to_keep(const std::vector<Generation>& generations, std::int64_t now_ms,
                                                    std::int64_t utc_offset_ms);

}  // namespace pellum
