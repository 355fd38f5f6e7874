/*
 * Checks the archive journal as plain text: what the line writers produce must parse back, a cut
 * or zero-filled end must be forgiven, and a wrong line must be refused. A journal holds up to
 * three lines in a fixed order, plan, digests and final names, and the later two must fit the
 * number of files in the plan. The tests join lines from the three writer functions, damage the
 * text and hand it to parse_journal. They open no file and share only constants and builder
 * functions, so they do not depend on their order.
 */
#include "core/archive/archive_journal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellum {
namespace {

// Full-length lower-case digests, since the parser refuses capitals and shorter text. Two
// different letters let a test tell which file a digest belongs to.
const std::string kDigestA(64, 'a');
const std::string kDigestB(64, 'b');

// The plan that the other lines have to fit: two files, numbered 03 and 04 from start_seq 3. The
// second covers a source without an extension and with a size of zero.
JournalPlan two_files() {
  JournalPlan plan;
  // Filled by position: the first is read back as the batch id, the third as the experiment id.
  plan.ids = {"b_1", "p_1", "e_1"};
  plan.project_code = "P";
  plan.tpl_code = "WB";
  plan.date = "20261113";
  plan.start_seq = 3;
  plan.created_at_ms = 1700000000000;
  plan.files = {{"/in/Gel.TIF", "Gel.TIF", "P_WB_20261113_03.tif", 10}, {"/in/notes", "notes", "P_WB_20261113_04", 0}};
  return plan;
}

// The first final name carries the suffix _1 and so differs from its planned name, which shows
// whether a name came from the plan or from the last line.
std::string whole_journal() {
  return journal_plan_line(two_files()) +
         journal_hashed_line({{".pellum-part-a", 10, kDigestA}, {".pellum-part-b", 0, kDigestB}}) +
         journal_named_line({"P_WB_20261113_03_1.tif", "P_WB_20261113_04"});
}

TEST(ArchiveJournal, ReadsBackWhatTheWriterPuts) {
  const auto read = parse_journal(whole_journal());
  ASSERT_TRUE(read) << read.error().text;
  EXPECT_TRUE(read->planned);
  EXPECT_FALSE(read->torn);
  EXPECT_EQ(read->plan.ids.batch, "b_1");
  EXPECT_EQ(read->plan.ids.experiment, "e_1");
  EXPECT_EQ(read->plan.start_seq, 3u);
  EXPECT_EQ(read->plan.created_at_ms, 1700000000000);
  ASSERT_EQ(read->plan.files.size(), 2u);
  EXPECT_EQ(read->plan.files[0].source, "/in/Gel.TIF");
  EXPECT_EQ(read->plan.files[1].planned, "P_WB_20261113_04");
  // An optional must be known to hold a value before it is dereferenced, hence ASSERT here and not
  // EXPECT.
  ASSERT_TRUE(read->hashed);
  EXPECT_EQ((*read->hashed)[1].sha256, kDigestB);
  ASSERT_TRUE(read->names);
  EXPECT_EQ((*read->names)[0], "P_WB_20261113_03_1.tif");
}

// The program can end at any byte of any line: what was cut short counts as
// never written, and every whole line before it is kept.
TEST(ArchiveJournal, AJournalCutAtAnyByteReadsAsItsWholeLines) {
  const std::string text = whole_journal();
  // Both offsets point just past a newline, to where the next line starts. If the plan line had
  // 100 characters, first would be 101: a cut at 100 keeps the whole plan without its newline, a
  // cut at 101 keeps the newline too.
  const std::size_t first = text.find('\n') + 1;
  const std::size_t second = text.find('\n', first) + 1;
  // The upper bound is included, so the uncut journal is tried as well.
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    const auto read = parse_journal(std::string_view(text).substr(0, cut));
    ASSERT_TRUE(read) << "cut at " << cut << ": " << read.error().text;
    // A line that lacks only its newline is whole.
    const bool plan_whole = cut >= first - 1, hashed_whole = cut >= second - 1, named_whole = cut >= text.size() - 1;
    EXPECT_EQ(read->planned, plan_whole) << cut;
    EXPECT_EQ(read->hashed.has_value(), hashed_whole) << cut;
    EXPECT_EQ(read->names.has_value(), named_whole) << cut;
    // Seven cuts leave nothing torn: the empty text, and each of the three line ends with and
    // without its newline. With a plan line of 100 characters, a cut at 99 is torn and gives no
    // plan, while 100 gives the plan and is not torn.
    const bool on_a_boundary = cut == 0 || cut == first || cut == second || cut == text.size() || cut + 1 == first ||
                               cut + 1 == second || cut + 1 == text.size();
    EXPECT_EQ(read->torn, !on_a_boundary) << cut;
  }
}

// After a power loss a file being appended to can end in zero bytes.
TEST(ArchiveJournal, ZeroBytesAfterTheLastLineCountAsNeverWritten) {
  const std::string text = journal_plan_line(two_files());
  // Neither tail has a newline, so both read as an unfinished last line. The second is a digest
  // line whose beginning reached the disk and whose rest is zeros.
  for (const std::string& tail : {std::string(4096, '\0'), std::string("{\"kind\":\"hash") + std::string(100, '\0')}) {
    const auto read = parse_journal(text + tail);
    ASSERT_TRUE(read) << read.error().text;
    EXPECT_TRUE(read->planned);
    EXPECT_FALSE(read->hashed);
    EXPECT_TRUE(read->torn);
  }
}

// Anything else that is not a journal line in its place is refused with a
// text that names the line, and nothing of the journal is taken.
TEST(ArchiveJournal, GarbageAndWronglyTypedLinesAreRefusedByLine) {
  const std::string plan = journal_plan_line(two_files());
  const std::string hashed = journal_hashed_line({{".pellum-part-a", 10, kDigestA}, {".pellum-part-b", 0, kDigestB}});
  const std::string named = journal_named_line({"P_WB_20261113_03.tif", "P_WB_20261113_04"});
  // The plan line with one member replaced.
  const auto plan_with = [&](const std::string& member, const std::string& value) {
    // The value is itself JSON text, so a string needs its own quotes inside the raw literal,
    // while a bare 2 becomes a number. dump() writes no newline, so it is added again.
    auto json = Json::parse(plan);
    json[member] = Json::parse(value);
    return json.dump() + "\n";
  };
  // Changes the first file only; the second stays valid, so the error can come only from the
  // replaced member.
  const auto first_file_with = [&](const std::string& member, const std::string& value) {
    auto json = Json::parse(plan);
    json["files"][0][member] = Json::parse(value);
    return json.dump() + "\n";
  };
  struct Case {
    const char* what;
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"garbage before a whole line", "%PDF-1.7 binary\n" + plan, "归档日志第 1 行不是 JSON："},
      {"garbage between lines", plan + "not json\n" + hashed, "归档日志第 2 行不是 JSON："},
      {"an empty line between lines", plan + "\n" + hashed, "归档日志第 2 行不是 JSON："},
      {"a line that is not an object", "[1,2]\n", "归档日志第 1 行的 kind 无效"},
      {"a line nested too deep", R"({"kind":"batch","files":[{"source":{"deep":[1]}}]})" "\n", "归档日志第 1 行嵌套过深"},
      {"digests before the plan", hashed + plan, "归档日志第 1 行的种类 \"hashed\" 不应出现在此"},
      {"names before the digests", plan + named, "归档日志第 2 行的种类 \"named\" 不应出现在此"},
      {"a second plan", plan + plan, "归档日志第 2 行的种类 \"batch\" 不应出现在此"},
      {"a line after the names", plan + hashed + named + named, "归档日志第 4 行的种类 \"named\" 不应出现在此"},
      {"another format", plan_with("format", "2"), "归档日志的格式 2 不受支持"},
      {"a batch id that is a path", plan_with("batch", R"("../x")"), "归档日志第 1 行的 batch 无效"},
      {"a code that climbs out of the root", plan_with("projectCode", R"("..")"), "归档日志第 1 行的 projectCode 无效"},
      {"a date with a separator", plan_with("date", R"("2026/11")"), "归档日志第 1 行的 date 无效"},
      {"a running number past 32 bits", plan_with("startSeq", "4294967296"), "归档日志第 1 行的 startSeq 无效"},
      {"a negative time", plan_with("createdAt", "-1"), "归档日志第 1 行的 createdAt 无效"},
      {"files that are not a list", plan_with("files", R"({"a":1})"), "归档日志第 1 行的 files 无效"},
      {"a planned name that is a path", first_file_with("planned", R"("../../etc/passwd")"), "归档日志第 1 行的 planned 无效"},
      {"a size that is text", first_file_with("size", R"("10")"), "归档日志第 1 行的 size 无效"},
      {"a negative size", first_file_with("size", "-10"), "归档日志第 1 行的 size 无效"},
      {"digests for fewer files", plan + journal_hashed_line({{".pellum-part-a", 10, kDigestA}}),
       "归档日志第 2 行的 files 无效"},
      {"a digest in capitals", plan + journal_hashed_line({{".pellum-part-a", 10, std::string(64, 'A')}, {".pellum-part-b", 0, kDigestB}}),
       "归档日志第 2 行的 sha256 无效"},
      {"a short digest", plan + journal_hashed_line({{".pellum-part-a", 10, "abc"}, {".pellum-part-b", 0, kDigestB}}),
       "归档日志第 2 行的 sha256 无效"},
      {"a name with a separator", plan + hashed + journal_named_line({"a/b", "c"}), "归档日志第 3 行的 names 无效"},
      {"names for more files", plan + hashed + journal_named_line({"a", "b", "c"}), "归档日志第 3 行的 names 无效"},
  };
  for (const auto& c : cases) {
    const auto read = parse_journal(c.text);
    ASSERT_FALSE(read) << c.what;
    // Only the beginning is compared, so an expected text may stop at the colon after which
    // details can follow.
    EXPECT_TRUE(read.error().text.starts_with(c.error)) << c.what << ": " << read.error().text;
  }
}

TEST(ArchiveJournal, BatchIdsAreSafeInAFileName) {
  // The longest accepted id has 64 characters; 65 are refused below.
  for (const std::string& good : {std::string("b_lq3x9k2abcde"), std::string("B-1"), std::string(64, 'x')})
    EXPECT_TRUE(is_batch_id(good)) << good;
  // The explicit length 3 keeps the zero byte and the b after it; without it the string would end
  // at the first zero and be just "a", which tests nothing here.
  for (const std::string& bad : {std::string(), std::string(65, 'x'), std::string("a/b"), std::string(".."),
                                std::string("a b"), std::string("a\0b", 3), std::string("批次")})
    EXPECT_FALSE(is_batch_id(bad)) << bad;
}

}  // namespace
}  // namespace pellum
