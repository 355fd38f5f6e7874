/*
 * Turns save times into file names and back, and decides which earlier copies the schedule keeps.
 * It touches no files and holds no state: callers pass names or a list of generations and act on
 * the answer. Conflict names are built and read through the generation functions, so both kinds
 * share one stamp format and one set of checks. The stamp and the hour and day buckets rest on the
 * same floor division, which keeps times before 1970 in order.
 */
#include "core/workspace/workspace_history.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <utility>

namespace pellum {
namespace {

// Writing and parsing share these pieces; changing one makes names already on disk stop parsing.
constexpr std::string_view kPrefix = "workspace-";
constexpr std::string_view kPinned = "-kept";
constexpr std::string_view kSuffix = ".json";
constexpr std::string_view kConflictPrefix = "conflict-";
// "yyyymmdd-hhmmss-mmmZ"
constexpr std::size_t kStampSize = 20;

bool is_writer_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Rounds towards negative infinity where plain division rounds towards zero: floor_div(-1, 1000)
// is -1, not 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Empty text is refused too, so a true result means number() has digits to read.
bool all_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return !s.empty();
}

// Expects text that all_digits accepted; the callers pass at most four digits, so the int cannot
// overflow.
int number(std::string_view s) {
  int n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  return n;
}

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count to the year before, which puts the leap day at the end of the
  // counted year.
  y -= m <= 2;
  const std::int64_t era = floor_div(y, 400);
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Day of a year starting on 1 March: for 13 November the month becomes 8, (153 * 8 + 2) / 5 is
  // 245, and adding 13 - 1 gives 257.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

std::string generation_file_name(const Generation& generation) {
  const std::int64_t ms = generation.saved_at_ms;
  const std::time_t seconds = static_cast<std::time_t>(floor_div(ms, 1000));
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char stamp[40];
  // Subtracting the floored seconds leaves 0 to 999 even for negative times: -1 ms becomes
  // 19691231-235959-999Z.
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d-%03dZ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms - floor_div(ms, 1000) * 1000));
  return std::string(kPrefix) + stamp + (generation.pinned ? std::string(kPinned) : std::string()) +
         std::string(kSuffix);
}

std::optional<Generation> parse_generation_file_name(std::string_view name) {
  // The prefix holds no '.', so prefix and suffix cannot overlap in a short name and the length
  // below cannot go under zero.
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return std::nullopt;
  std::string_view stamp = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  Generation generation;
  if (stamp.ends_with(kPinned)) {
    generation.pinned = true;
    stamp.remove_suffix(kPinned.size());
  }
  // yyyymmdd-hhmmss-mmmZ
  if (stamp.size() != 20 || stamp[8] != '-' || stamp[15] != '-' || stamp[19] != 'Z') return std::nullopt;
  const std::string_view date = stamp.substr(0, 8), time = stamp.substr(9, 6), millis = stamp.substr(16, 3);
  if (!all_digits(date) || !all_digits(time) || !all_digits(millis)) return std::nullopt;
  const int year = number(date.substr(0, 4)), month = number(date.substr(4, 2)), day = number(date.substr(6, 2));
  const int hour = number(time.substr(0, 2)), minute = number(time.substr(2, 2)), second = number(time.substr(4, 2));
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  const std::int64_t days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  // The 64-bit day count carries the sum: 20261113-140509-123Z is day 20770 and gives
  // 1794578709123.
  generation.saved_at_ms = ((days * 24 + hour) * 60 + minute) * 60'000 + second * 1000 + number(millis);
  return generation;
}

std::string conflict_file_name(const ConflictFile& conflict) {
  // Formatted as unpinned so that only the prefix and suffix need cutting off to leave the bare
  // stamp.
  const std::string stamped = generation_file_name({conflict.saved_at_ms, false});
  return std::string(kConflictPrefix) + conflict.writer + "-" +
         stamped.substr(kPrefix.size(), stamped.size() - kPrefix.size() - kSuffix.size()) + std::string(kSuffix);
}

std::optional<ConflictFile> parse_conflict_file_name(std::string_view name) {
  if (!name.starts_with(kConflictPrefix) || !name.ends_with(kSuffix)) return std::nullopt;
  std::string_view rest = name.substr(kConflictPrefix.size(), name.size() - kConflictPrefix.size() - kSuffix.size());
  // The writer id may hold '-' itself: the stamp is the fixed-size end.
  if (rest.size() < kStampSize + 2 || rest[rest.size() - kStampSize - 1] != '-') return std::nullopt;
  // With "ab-c-20261113-140509-123Z" the last 20 characters are the stamp and the writer is
  // "ab-c".
  const std::string_view writer = rest.substr(0, rest.size() - kStampSize - 1);
  const std::string_view stamp = rest.substr(rest.size() - kStampSize);
  if (writer.size() > 64) return std::nullopt;
  for (char c : writer)
    if (!is_writer_char(c)) return std::nullopt;
  // Wrapped as a generation name so the stamp passes the same digit and range checks.
  const auto generation = parse_generation_file_name(std::string(kPrefix) + std::string(stamp) + std::string(kSuffix));
  if (!generation || generation->pinned) return std::nullopt;
  return ConflictFile{std::string(writer), generation->saved_at_ms};
}

std::vector<bool> generations_to_keep(const std::vector<Generation>& generations, std::int64_t now_ms,
                                      std::int64_t utc_offset_ms) {
  std::vector<bool> keep(generations.size(), false);
  // The unpinned ones in the order they were saved: each stood as the workspace
  // file until the next one was saved.
  std::vector<std::size_t> timeline;
  for (std::size_t i = 0; i < generations.size(); ++i) {
    if (generations[i].pinned) keep[i] = true;
    else timeline.push_back(i);
  }
  std::stable_sort(timeline.begin(), timeline.end(), [&](std::size_t a, std::size_t b) {
    return generations[a].saved_at_ms < generations[b].saved_at_ms;
  });
  // Bucket → index of the newest generation in it. Hourly and daily buckets
  // live in separate maps, so an hour number never meets a day number.
  std::map<std::int64_t, std::size_t> newest_in_hour, newest_in_day;
  auto take_newest = [&](std::map<std::int64_t, std::size_t>& buckets, std::int64_t bucket, std::size_t i) {
    auto [it, fresh] = buckets.try_emplace(bucket, i);
    // On equal times the later one in the timeline wins.
    if (!fresh && generations[i].saved_at_ms >= generations[it->second].saved_at_ms) it->second = i;
  };
  for (std::size_t n = 0; n < timeline.size(); ++n) {
    const std::size_t i = timeline[n];
    // Age runs from the replacement, not the save: a copy saved 100 hours ago and replaced one
    // hour ago has age one hour and still competes for its hour. The last entry gets age 0 and is
    // visited last, so it wins its buckets.
    const std::int64_t replaced = n + 1 < timeline.size() ? generations[timeline[n + 1]].saved_at_ms : now_ms;
    const std::int64_t age = now_ms > replaced ? now_ms - replaced : 0;
    // Shifted before bucketing so days break at local midnight: at UTC+8, a save at 17:00 UTC
    // belongs to the next day.
    const std::int64_t local = generations[i].saved_at_ms + utc_offset_ms;
    if (age < kHourlyWindowMs) take_newest(newest_in_hour, floor_div(local, kHourMs), i);
    // A day's newest is what that day ended with, whichever window it is in.
    if (age < kDailyWindowMs) take_newest(newest_in_day, floor_div(local, kDayMs), i);
  }
  // The two results are joined: a copy stays if it wins either its hour or its day.
  for (const auto& [bucket, i] : newest_in_hour) keep[i] = true;
  for (const auto& [bucket, i] : newest_in_day) keep[i] = true;
  return keep;
}

}  // namespace pellum
