/*
 * Pins down how the workspace's older copies are named and which of them are kept. The name tests
 * format a save time into a file name, parse it back and compare, then feed near misses that must
 * not parse. The schedule tests pass a list of generations, a current time and a UTC offset to
 * generations_to_keep and compare its keep flags, position by position. The times hang on one
 * fixed stamp, so the hour and day boundaries never move with the clock.
 */
#include "core/workspace/workspace_history.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellum {
namespace {

constexpr std::int64_t kStamp = 1794578709123;  // 2026-11-13 14:05:09.123 UTC
constexpr std::int64_t kMinute = 60'000;

TEST(GenerationNames, RoundTripAndForm) {
  EXPECT_EQ(generation_file_name({kStamp, false}), "workspace-20261113-140509-123Z.json");
  EXPECT_EQ(generation_file_name({kStamp, true}), "workspace-20261113-140509-123Z-kept.json");
  // The chosen times include zero, the Unix epoch, and 29 February 2000, a leap day in a century
  // year, where home-made calendar arithmetic tends to slip.
  for (const Generation g : {Generation{kStamp, false}, Generation{kStamp, true}, Generation{0, false},
                             Generation{951782400000, false} /* 2000-02-29 */}) {
    const auto parsed = parse_generation_file_name(generation_file_name(g));
    ASSERT_TRUE(parsed) << generation_file_name(g);
    EXPECT_EQ(parsed->saved_at_ms, g.saved_at_ms);
    EXPECT_EQ(parsed->pinned, g.pinned);
  }
}

TEST(GenerationNames, RefusesEverythingElse) {
  // Each name misses the accepted form somewhere: no time, wrong extension, a leading path, month
  // 13, hour 25, a letter among the digits, an unknown suffix, another prefix, or no Z.
  for (const char* name : {"workspace.json", "workspace-20261113-140509-123Z.txt", "../workspace-20261113-140509-123Z.json",
                           "workspace-20261313-140509-123Z.json", "workspace-20261113-250509-123Z.json",
                           "workspace-20261113-140509-12xZ.json", "workspace-20261113-140509-123Z-other.json",
                           "conflict-w1-20261113-140509-123Z.json", "workspace-20261113-140509-123.json"}) {
    EXPECT_FALSE(parse_generation_file_name(name)) << name;
  }
}

// One row of the table: keep[i] is the expected answer for generations[i], so both lists need the
// same length.
struct ScheduleCase {
  const char* what;
  std::vector<Generation> generations;  // times relative to kNow
  std::vector<bool> keep;
  std::int64_t utc_offset_ms = 0;
};

// 2026-11-13 14:05:09.123 UTC; the hour started five minutes ago.
constexpr std::int64_t kNow = kStamp;

Generation ago(std::int64_t ms, bool pinned = false) { return {kNow - ms, pinned}; }

// A generation's age counts from the save that replaced it, not from its own. In the 48 hour row
// the third was saved 48 h 30 min ago but replaced 1 ms inside the window, so the hourly rule
// applies: it is the newest of 13:00 to 14:00 and stays. The 60 day limit itself is already
// outside: replaced exactly then is removed, 1 ms later is kept. Pinned copies do not use up the
// place of their hour or day.
TEST(GenerationSchedule, KeepsOnePerHourThenOnePerDayThenNone) {
  const std::int64_t three_days = 3 * kDayMs;
  // Each unpinned generation stood as the workspace file until the next was
  // saved; the newest until now. 3 days ago at 14:05 UTC lies in the day
  // bucket 00:00 to 24:00 of 2026-11-10.
  const std::vector<ScheduleCase> cases = {
      {"two saves in the same hour: the newer stays", {ago(2 * kMinute), ago(4 * kMinute)}, {true, false}},
      {"saves in different hours both stay", {ago(2 * kMinute), ago(10 * kMinute)}, {true, true}},
      {"a pinned copy is never displaced", {ago(2 * kMinute), ago(3 * kMinute, true), ago(4 * kMinute, true)},
       {true, true, true}},
      {"pinned beside an unpinned: the unpinned newest of its hour stays too",
       {ago(4 * kMinute), ago(2 * kMinute, true), ago(3 * kMinute)}, {false, true, true}},
      {"replaced just inside 48 hours: the newest of its hour",
       {ago(kMinute), ago(kHourlyWindowMs - 1), ago(kHourlyWindowMs + 30 * kMinute), ago(kHourlyWindowMs + 40 * kMinute)},
       {true, true, true, false}},
      {"replaced past 48 hours: one per day, the newest",
       {ago(kMinute), ago(2 * kDayMs + kHourMs), ago(three_days), ago(three_days + kHourMs), ago(three_days + 2 * kHourMs)},
       {true, true, true, false, false}},
      {"a pinned copy three days old stays beside a later one of its day",
       {ago(kMinute), ago(2 * kDayMs + kHourMs), ago(three_days - kHourMs), ago(three_days, true)},
       {true, true, true, true}},
      {"different days both stay", {ago(kMinute), ago(three_days), ago(three_days + kDayMs)}, {true, true, true}},
      {"replaced 60 days ago: removed",
       {ago(kMinute), ago(kDailyWindowMs), ago(kDailyWindowMs + kDayMs)}, {true, true, false}},
      {"replaced just inside 60 days: kept",
       {ago(kMinute), ago(kDailyWindowMs - 1), ago(kDailyWindowMs + kDayMs)}, {true, true, true}},
      {"a pinned copy older than 60 days stays", {ago(kMinute), ago(kDailyWindowMs + kDayMs, true)}, {true, true}},
      {"the newest stays however old it is: a record last saved 70 days ago, just written over",
       {ago(70 * kDayMs), ago(75 * kDayMs)}, {true, false}},
      {"a time in the future counts as now", {{kNow + kDayMs, false}, ago(kMinute)}, {true, true}},
      {"nothing to keep", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(generations_to_keep(c.generations, kNow, 0), c.keep) << c.what;
}

TEST(GenerationSchedule, DaysAndHoursFollowLocalTime) {
  // 3 days before kNow's day: 15:30 and 16:30 UTC are one UTC day, but 23:30 and
  // 00:30 of two days at UTC+8.
  const std::int64_t day_start = (kNow / kDayMs - 3) * kDayMs;
  // The third entry, 20:00 UTC on 11 November, is the newest and stays regardless. It also
  // replaces the second about 42 hours before kNow, so only the first is judged by day.
  const std::vector<Generation> pair = {{day_start + 15 * kHourMs + 30 * kMinute, false},
                                        {day_start + 16 * kHourMs + 30 * kMinute, false},
                                        {day_start + kDayMs + 20 * kHourMs, false}};
  // In UTC the first shares 10 November with the later second and is dropped.
  EXPECT_EQ(generations_to_keep(pair, kNow, 0), (std::vector<bool>{false, true, true}));
  // At UTC+8 the first is the last save of 10 November and the second already belongs to the 11th,
  // so both stay.
  EXPECT_EQ(generations_to_keep(pair, kNow, 8 * kHourMs), (std::vector<bool>{true, true, true}));
  // Within 48 hours, at UTC+5:30 the hour runs from :30 to :30.
  const std::vector<Generation> half = {ago(40 * kMinute), ago(10 * kMinute)};  // 13:25 and 13:55 UTC
  EXPECT_EQ(generations_to_keep(half, kNow, 0), (std::vector<bool>{false, true}));
  // Shifted by 5:30 the two saves fall at 18:55 and 19:25, in different local hours.
  EXPECT_EQ(generations_to_keep(half, kNow, 5 * kHourMs + 30 * kMinute), (std::vector<bool>{true, true}));
}

// A writer id may itself contain hyphens, so the time has to be found from the end of the name:
// cutting at the first hyphen after the prefix would give the writer "w" instead of "w-a_b-1".
TEST(ConflictNames, RoundTripAndRefuseEverythingElse) {
  EXPECT_EQ(conflict_file_name({"w-a_b-1", kStamp}), "conflict-w-a_b-1-20261113-140509-123Z.json");
  const auto parsed = parse_conflict_file_name("conflict-w-a_b-1-20261113-140509-123Z.json");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->writer, "w-a_b-1");
  EXPECT_EQ(parsed->saved_at_ms, kStamp);
  // An empty writer, a slash or dots in it, and the -kept suffix are refused along with bad dates
  // and other prefixes.
  for (const char* name : {"conflict--20261113-140509-123Z.json", "conflict-w1-20261113-140509-123Z-kept.json",
                           "conflict-w/1-20261113-140509-123Z.json", "conflict-../w-20261113-140509-123Z.json",
                           "conflict-w1-20261113-140509-123Z.txt", "workspace-20261113-140509-123Z.json",
                           "conflict-w1-20261313-140509-123Z.json", "conflict-w1.json"}) {
    EXPECT_FALSE(parse_conflict_file_name(name)) << name;
  }
}

}  // namespace
}  // namespace pellum
