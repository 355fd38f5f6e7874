/*
 * Saves, reads and lists workspace records in temporary folders and checks the files that result.
 * A save looks at the record on disk, compares its counter and writer with what the request knows,
 * and then either replaces it, moving the old one into the history, or sets its own document aside
 * as a conflict file. Requests in a row therefore have to pass the generation the save before them
 * reached: 0, then 1, then 2. Most times are fixed offsets from kNow, which makes file names and
 * the pruning schedule exact.
 */
#include "core/workspace/workspace_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/workspace/workspace_history.h"
#include "support/temp_dir.h"

namespace pellum {
namespace {
namespace fs = std::filesystem;
using testing::read_all;
using testing::TempDir;

constexpr std::int64_t kNow = 1794578709123;  // 2026-11-13 14:05:09.123 UTC

// A folder that is not there gives an empty list, as the error code ends the loop before its first
// step. The names are sorted because a directory is read in no set order, and the tests compare
// whole lists.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// One project with one experiment holding the given number of files, so a record made from it
// should count 1, 1 and files. The project name is what the tests use to tell one document from
// another.
std::string doc_with(const std::string& project_name, int files = 1) {
  Json doc = {{"v", 2}, {"activeId", "p_1"}, {"audit", Json::array()}};
  Json exp = {{"id", "e_1"}, {"title", "WB"}, {"files", Json::array()}};
  for (int i = 0; i < files; ++i) exp["files"].push_back({{"id", "f_" + std::to_string(i)}, {"name", "a.png"}});
  doc["projects"] = Json::array({{{"id", "p_1"}, {"name", project_name}, {"experiments", Json::array({exp})}}});
  return doc.dump();
}

// known is the generation this page last loaded or wrote, 0 for none. The writer is w-this; tests
// that need a second installation change it on the returned request.
SaveRequest request(const TempDir& dir, const std::string& doc, std::uint64_t known, std::int64_t now = kNow) {
  SaveRequest r;
  r.root = dir.str();
  r.document = doc;
  r.writer = "w-this";
  r.host = "bench-1";
  r.known_generation = known;
  r.now_ms = now;
  return r;
}

// The record as its readers meet it, whatever the file's form.
Json project_of(const fs::path& file) {
  auto whole = read_workspace_whole(file);
  // A failed read and an absent file both give null, so a comparison with a name fails as a check
  // instead of crashing the test on an empty result.
  if (!whole || !*whole) return nullptr;
  return (**whole)["workspace"]["projects"][0]["name"];
}

const ReplaceStep kSteps[] = {ReplaceStep::CreateTemporary, ReplaceStep::Write,  ReplaceStep::SyncFile,
                              ReplaceStep::Close,           ReplaceStep::Rename, ReplaceStep::SyncFolder};

// A conflict needs both a counter on disk above the known one and another writer. Otherwise the
// next counter is one more than the higher of the two: disk 3 and known 4 give 5, while our own 6
// on disk and known 4 give 7.
TEST(ConflictRule, HigherCounterOfAnotherWriterIsTheirSave) {
  struct Case {
    const char* what;
    std::optional<DiskCounter> disk;
    std::uint64_t known;
    bool conflict;
    // Not compared when conflict is true; the 0 there only fills the field.
    std::uint64_t next;
  };
  const Case cases[] = {
      {"first write ever", std::nullopt, 0, false, 1},
      {"the file went away: go on counting", std::nullopt, 4, false, 5},
      {"ours was the last write", DiskCounter{4, "w-me"}, 4, false, 5},
      {"theirs was loaded here last", DiskCounter{4, "w-other"}, 4, false, 5},
      {"an older file put back by hand: never count down", DiskCounter{3, "w-other"}, 4, false, 5},
      {"someone else wrote in between", DiskCounter{5, "w-other"}, 4, true, 0},
      {"a file this page never loaded", DiskCounter{1, "w-other"}, 0, true, 0},
      {"our own later write (an answer not yet heard)", DiskCounter{6, "w-me"}, 4, false, 7},
  };
  for (const auto& c : cases) {
    const WriteDecision d = decide_write(c.disk, c.known, "w-me");
    EXPECT_EQ(d.conflict, c.conflict) << c.what;
    if (!c.conflict) {
      EXPECT_EQ(d.generation, c.next) << c.what;
    }
  }
}

TEST(SaveWorkspace, WritesPrettyFileWithHeaderAndKeepsThePreviousAsGeneration) {
  TempDir dir;
  auto first = save_workspace(request(dir, doc_with("甲", 3), 0));
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_FALSE(first->conflict);
  EXPECT_EQ(first->generation, 1u);
  const fs::path file = workspace_file(dir.path());
  const std::string text = read_all(file);
  EXPECT_NE(text.find("\n  \"writer\": \"w-this\""), std::string::npos) << "pretty, readable";
  EXPECT_NE(text.find("甲"), std::string::npos) << "UTF-8 as is, not escaped";

  auto head = read_workspace_head(file);
  ASSERT_TRUE(head && *head);
  EXPECT_EQ((*head)->generation, 1u);
  EXPECT_EQ((*head)->writer, "w-this");
  EXPECT_EQ((*head)->host, "bench-1");
  EXPECT_EQ((*head)->saved_at_ms, kNow);
  EXPECT_EQ((*head)->counts.projects, 1);
  EXPECT_EQ((*head)->counts.experiments, 1);
  EXPECT_EQ((*head)->counts.files, 3);
  EXPECT_FALSE(fs::exists(history_folder(dir.path()))) << "nothing to keep before the first file";

  // What the trash holds is not counted: the header says what the workspace shows.
  Json trashed = Json::parse(doc_with("甲", 3));
  // The item in the trash has 5 files of its own; were it counted, the header would say 8 files
  // and 2 projects.
  trashed["trash"] =
      Json::array({{{"id", "t_1"}, {"kind", "project"}, {"item", Json::parse(doc_with("丙", 5))["projects"][0]}}});
  TempDir other;
  ASSERT_TRUE(save_workspace(request(other, trashed.dump(), 0)));
  auto counted = read_workspace_head(workspace_file(other.path()));
  ASSERT_TRUE(counted && *counted);
  EXPECT_EQ((*counted)->counts.projects, 1);
  EXPECT_EQ((*counted)->counts.files, 3);

  auto second = save_workspace(request(dir, doc_with("乙"), 1, kNow + 5000));
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_EQ(second->generation, 2u);
  EXPECT_EQ(project_of(file), "乙");
  const auto kept = names_in(history_folder(dir.path()));
  // The generation is named after the time the replaced record was saved, kNow, and not after the
  // save that replaced it 5 seconds later.
  ASSERT_EQ(kept, std::vector<std::string>{generation_file_name({kNow, false})});
  EXPECT_EQ(project_of(history_folder(dir.path()) / kept[0]), "甲");

  // A third save in the same hour replaces that hour's generation with the newer one.
  ASSERT_TRUE(save_workspace(request(dir, doc_with("丙"), 2, kNow + 9000)));
  const auto after = names_in(history_folder(dir.path()));
  // The record of 14:05:14 takes the place of the one of 14:05:09. The one just saved, of
  // 14:05:18, is the workspace file itself and not yet in the history.
  ASSERT_EQ(after, std::vector<std::string>{generation_file_name({kNow + 5000, false})});
  EXPECT_EQ(project_of(history_folder(dir.path()) / after[0]), "乙");
}

TEST(SaveWorkspace, ForcedFailureAtEachStepLeavesTheOldWorkspace) {
  for (const ReplaceStep failing : kSteps) {
    TempDir dir;
    ASSERT_TRUE(save_workspace(request(dir, doc_with("old"), 0)));
    // The hook is asked at each step: 0 lets the step go on, an errno value makes it fail as if
    // the system had reported it. The first save passes no hook, so there is an intact old record
    // to protect.
    auto failed = save_workspace(request(dir, doc_with("new"), 1, kNow + 1000),
                                 [&](ReplaceStep step) { return step == failing ? ENOSPC : 0; });
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().text.starts_with("写入记录失败：")) << failed.error().text;
    const Json name = project_of(workspace_file(dir.path()));
    // Syncing the folder comes after the rename, so the new record is already in place although
    // the save reports a failure. A failure at the other steps leaves the old one.
    if (failing == ReplaceStep::SyncFolder) EXPECT_EQ(name, "new");
    else EXPECT_EQ(name, "old") << static_cast<int>(failing);
    const auto names = names_in(record_folder(dir.path()));
    // Whichever step fails, the temporary file must be gone afterwards.
    EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.ends_with(".tmp"); }), 0);
  }
}

TEST(SaveWorkspace, AnotherWritersNewerSaveBecomesAConflictFileAndStays) {
  TempDir dir;
  SaveRequest other = request(dir, doc_with("theirs"), 0);
  other.writer = "w-other";
  ASSERT_TRUE(save_workspace(other));  // generation 1
  other.known_generation = 1;
  ASSERT_TRUE(save_workspace(other));  // generation 2
  const std::string theirs = read_all(workspace_file(dir.path()));

  // This page knows generation 1 and the disk holds 2 by w-other, so the save succeeds as a call
  // but ends in a conflict file.
  auto mine = save_workspace(request(dir, doc_with("mine"), 1, kNow + 60000));
  ASSERT_TRUE(mine) << mine.error().text;
  ASSERT_TRUE(mine->conflict);
  // The name is made of the writer and the time of the save in UTC: kNow is 14:05:09.123, and
  // 60000 ms later it is 14:06:09.123.
  EXPECT_EQ(mine->conflict_file, "conflict-w-this-20261113-140609-123Z.json");
  ASSERT_TRUE(mine->disk);
  EXPECT_EQ(mine->disk->writer, "w-other");
  EXPECT_EQ(mine->disk->generation, 2u);
  EXPECT_EQ(read_all(workspace_file(dir.path())), theirs) << "their save is untouched";
  EXPECT_EQ(project_of(record_folder(dir.path()) / mine->conflict_file), "mine");

  // Further saves of this page go on in the same conflict file.
  SaveRequest again = request(dir, doc_with("mine, later"), 1, kNow + 120000);
  again.conflict_file = mine->conflict_file;
  auto later = save_workspace(again);
  ASSERT_TRUE(later && later->conflict);
  EXPECT_EQ(later->conflict_file, mine->conflict_file);
  EXPECT_EQ(project_of(record_folder(dir.path()) / mine->conflict_file), "mine, later");

  // A conflict file name that is not this writer's is never reused.
  for (const char* foreign : {"conflict-w-other-20261113-140609-123Z.json", "../workspace.json", "workspace.json"}) {
    // The name comes in with the request, so it has to be checked before it is used as a target.
    // Taken as it stands, the first would overwrite another writer's copy, the second would leave
    // the record folder and the third would replace the record itself.
    again.conflict_file = foreign;
    auto fresh = save_workspace(again);
    ASSERT_TRUE(fresh && fresh->conflict);
    EXPECT_TRUE(fresh->conflict_file.starts_with("conflict-w-this-")) << foreign;
  }
  EXPECT_EQ(read_all(workspace_file(dir.path())), theirs);
}

TEST(SaveWorkspace, KeepPreviousPinsTheReplacedFile) {
  TempDir dir;
  ASSERT_TRUE(save_workspace(request(dir, doc_with("before restore"), 0)));
  SaveRequest restore = request(dir, doc_with("restored"), 1, kNow + 1000);
  restore.keep_previous = true;
  ASSERT_TRUE(save_workspace(restore));
  // This save turns "restored" into an ordinary generation of the same hour. Without the pin,
  // "before restore" would have to give way to it, as happens to the older generation in the test
  // of three saves above.
  ASSERT_TRUE(save_workspace(request(dir, doc_with("edited"), 2, kNow + 2000)));
  const auto kept = names_in(history_folder(dir.path()));
  EXPECT_EQ(kept,
            (std::vector<std::string>{generation_file_name({kNow, true}), generation_file_name({kNow + 1000, false})}));
  EXPECT_EQ(project_of(history_folder(dir.path()) / kept[0]), "before restore");
}

TEST(SaveWorkspace, PrunesGenerationsTheScheduleNoLongerKeeps) {
  TempDir dir;
  ASSERT_TRUE(save_workspace(request(dir, doc_with("x"), 0)));
  const std::int64_t old_day = kNow - 10 * kDayMs;
  // 75 days ago, replaced 70 days ago: gone. 70 days ago, replaced 10 days ago:
  // the newest of its day. Pinned: stays whatever its age.
  for (const Generation g :
       {Generation{kNow - 75 * kDayMs, false}, Generation{kNow - 70 * kDayMs, false},
        Generation{kNow - 65 * kDayMs, true}, Generation{old_day - kHourMs, false}, Generation{old_day, false}}) {
    // The files hold no time inside and were all written just now, so their age can come only from
    // their names.
    dir.write((fs::path(".pellum-lab/history") / generation_file_name(g)).string(), "{}");
  }
  // A name that does not parse as a generation is left alone by the pruning.
  dir.write(".pellum-lab/history/notes.txt", "a person's own file");
  // The pruning is part of the save. The same save also moves "x" into the history, which is why
  // the expected list ends with kNow. Of the two generations 10 days old, the one an hour earlier
  // goes, since the later one is the newest of that day.
  ASSERT_TRUE(save_workspace(request(dir, doc_with("y"), 1, kNow + 1000)));
  EXPECT_EQ(names_in(history_folder(dir.path())),
            (std::vector<std::string>{"notes.txt", generation_file_name({kNow - 70 * kDayMs, false}),
                                      generation_file_name({kNow - 65 * kDayMs, true}),
                                      generation_file_name({old_day, false}), generation_file_name({kNow, false})}));
}

// What the dialogs promise ("the other copy is kept in the history and can be
// restored at any time") holds for copies set aside days ago, and a record left
// alone for months is still there after the save that replaces it.
TEST(SaveWorkspace, KeptGenerationsAndAnOldRecordOutliveLaterSaves) {
  TempDir dir;
  const std::int64_t three_days_ago = kNow - 3 * kDayMs;
  ASSERT_TRUE(save_workspace(request(dir, doc_with("set aside"), 0, three_days_ago)));
  SaveRequest keep_local = request(dir, doc_with("kept local"), 1, three_days_ago + kHourMs);
  // Pins "set aside", the record this save replaces, and not the document it brings.
  keep_local.keep_previous = true;
  ASSERT_TRUE(save_workspace(keep_local));
  // Puts "kept local" into the history as a later generation of the same day, so "set aside" is no
  // longer the newest of its day and only its pin can hold it.
  ASSERT_TRUE(save_workspace(request(dir, doc_with("same day"), 2, three_days_ago + 2 * kHourMs)));
  ASSERT_TRUE(save_workspace(request(dir, doc_with("today"), 3, kNow)));
  const fs::path pinned = history_folder(dir.path()) / generation_file_name({three_days_ago, true});
  ASSERT_TRUE(fs::exists(pinned));
  EXPECT_EQ(project_of(pinned), "set aside");

  TempDir quiet;
  const std::int64_t seventy_days_ago = kNow - 70 * kDayMs;
  ASSERT_TRUE(save_workspace(request(quiet, doc_with("spring"), 0, seventy_days_ago)));
  ASSERT_TRUE(save_workspace(request(quiet, doc_with("summer"), 1, kNow)));
  // The second save moved "spring" into the history; this one prunes with it already there. It was
  // saved 70 days ago but was the current record until a minute before, and must not be dropped
  // for its early date.
  ASSERT_TRUE(save_workspace(request(quiet, doc_with("a minute later"), 2, kNow + 60'000)));
  const fs::path spring = history_folder(quiet.path()) / generation_file_name({seventy_days_ago, false});
  ASSERT_TRUE(fs::exists(spring)) << "the record of the last 70 days";
  EXPECT_EQ(project_of(spring), "spring");
}

TEST(SaveWorkspace, RemovesTemporaryFilesOfAKilledWriteOnceTheyAreOld) {
  TempDir dir;
  const std::string stale = dir.write(".pellum-lab/.workspace.json-00aa.tmp", "half");
  const std::string fresh = dir.write(".pellum-lab/.workspace.json-00bb.tmp", "being written elsewhere");
  fs::last_write_time(stale, fs::last_write_time(stale) - std::chrono::hours(2));
  // The file times above come from the real clock, so the request needs the real time too.
  // Measured against kNow, the two hours between the files would say nothing about which is old.
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  ASSERT_TRUE(save_workspace(request(dir, doc_with("x"), 0, now)));
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(fresh));
}

TEST(SaveWorkspace, RefusesWhatIsNotADocumentOrNotAWriterAndWritesNothing) {
  TempDir dir;
  struct Case {
    std::string doc;
    std::string writer;
  };
  // The first three fail on the document: no JSON, an object without projects, an array. The last
  // two fail on the writer, which becomes part of conflict file names and so must not be empty or
  // hold a path.
  const Case cases[] = {
      {"not json", "w-this"}, {"{\"v\":2}", "w-this"}, {"[]", "w-this"}, {doc_with("x"), "../x"}, {doc_with("x"), ""}};
  for (const auto& c : cases) {
    SaveRequest r = request(dir, c.doc, 0);
    r.writer = c.writer;
    auto saved = save_workspace(r);
    EXPECT_FALSE(saved) << c.doc << c.writer;
  }
  // The refusal comes before any folder is made, so not even an empty record folder is left
  // behind.
  EXPECT_FALSE(fs::exists(record_folder(dir.path())));
  // A root that cannot be made (here: a file stands where its folder would be).
  dir.write("occupied", "a file");
  SaveRequest blocked = request(dir, doc_with("x"), 0);
  blocked.root = (dir.path() / "occupied" / "Lab").string();
  auto failed = save_workspace(blocked);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().text.starts_with("写入记录失败：创建目录失败：")) << failed.error().text;
  // A root not made yet (the default one before the first archiving) is created.
  SaveRequest fresh = request(dir, doc_with("x"), 0);
  // Two levels of folders are made here. That is allowed because the request knows no generation;
  // with a known one, a root that is not there counts as vanished.
  fresh.root = (dir.path() / "Documents" / "PellumLab").string();
  ASSERT_TRUE(save_workspace(fresh));
  EXPECT_TRUE(fs::exists(workspace_file(fresh.root)));
}

TEST(ReadWorkspace, HeadStopsBeforeTheDocumentAndBadFilesFail) {
  TempDir dir;
  // Ends right after the workspace key with the outer object still open, so what a test appends
  // decides how the record ends.
  const std::string header = R"({"format":1,"writer":"w1","host":"h","generation":7,"savedAt":5,)"
                             R"("counts":{"projects":2,"experiments":3,"files":4},"workspace":)";
  // The outer object is not closed here, yet the head can be read: reading stops at the document,
  // and the text ends in a brace as a whole record does. The cut-off case further down ends in a
  // colon and is refused.
  dir.write("a.json", header + "{\"projects\":[]}\n");
  auto head = read_workspace_head(dir.path() / "a.json");
  ASSERT_TRUE(head && *head) << (head ? "" : head.error().text);
  EXPECT_EQ((*head)->generation, 7u);
  EXPECT_EQ((*head)->counts.files, 4);

  // The star opens the Result, so what is false here is the optional inside it. For the damaged
  // files below it is the Result itself that fails.
  EXPECT_FALSE(*read_workspace_head(dir.path() / "missing.json")) << "no file is not a failure";
  EXPECT_FALSE(*read_workspace_whole(dir.path() / "missing.json"));
  dir.write("b.json", "{\"writer\":\"w1\"");
  EXPECT_FALSE(read_workspace_head(dir.path() / "b.json"));
  EXPECT_FALSE(read_workspace_head(dir.path()));  // a folder

  // Numbers no counter or time can hold count as none.
  dir.write("c.json", R"({"generation":2,"savedAt":1e300,"counts":{"files":-1e19},"workspace":{"projects":[]}})");
  auto huge = read_workspace_head(dir.path() / "c.json");
  ASSERT_TRUE(huge && *huge) << (huge ? "" : huge.error().text);
  EXPECT_EQ((*huge)->saved_at_ms, 0);
  EXPECT_EQ((*huge)->counts.files, 0);
  // The counter is held to a stricter rule than the time and the counts: those fall back to 0, but
  // a counter out of range fails the read, since the choice between replacing and conflict rests
  // on it.
  dir.write("d.json", R"({"generation":1e30,"workspace":{"projects":[]}})");
  EXPECT_FALSE(read_workspace_head(dir.path() / "d.json"));

  // A header nesting past what a record may hold is none, as the whole is.
  dir.write("e.json", R"({"generation":2,"x":)" + std::string(70, '[') + std::string(70, ']') +
                          R"(,"workspace":{"projects":[]}})");
  EXPECT_FALSE(read_workspace_head(dir.path() / "e.json"));

  // The value goes into the text as it stands, so a caller can pass a fraction, an exponent or a
  // quoted string.
  const auto with_generation = [](const std::string& value) {
    return R"({"writer":"w1","generation":)" + value + R"(,"savedAt":5,"workspace":{"projects":[]}})";
  };
  struct Case {
    const char* what;
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"the document cut off behind an intact header", header + "{\"projects\":[{\"id\":", "读取记录失败：记录不完整"},
      {"cut off inside the header", "{\"writer\":\"w1\"", "读取记录失败：不是有效的工作区记录"},
      {"empty", "", "读取记录失败：不是有效的工作区记录"},
      {"garbage", "\x7f\x45\x4c\x46 not a record at all", "读取记录失败：不是有效的工作区记录"},
      {"no counter", R"({"writer":"w1","workspace":{"projects":[]}})", "读取记录失败：不是有效的工作区记录"},
      {"a counter past 2^53 - 1", with_generation("9007199254740993"), "读取记录失败：记录的计数无效"},
      {"a negative counter", with_generation("-1"), "读取记录失败：记录的计数无效"},
      {"a fraction", with_generation("3.5"), "读取记录失败：记录的计数无效"},
      {"a huge number", with_generation("1e300"), "读取记录失败：记录的计数无效"},
      {"a text", with_generation("\"7\""), "读取记录失败：记录的计数无效"},
  };
  for (const auto& c : cases) {
    dir.write("bad.json", c.text);
    auto bad = read_workspace_head(dir.path() / "bad.json");
    ASSERT_FALSE(bad) << c.what;
    EXPECT_EQ(bad.error().text, c.error) << c.what;
  }
  // 9007199254740991 is 2^53 - 1 and still passes, so the limit itself is allowed. Beyond 2^53 a
  // double no longer holds every whole number.
  dir.write("largest.json", with_generation("9007199254740991"));
  auto largest = read_workspace_head(dir.path() / "largest.json");
  ASSERT_TRUE(largest && *largest);
  EXPECT_EQ((*largest)->generation, kLargestGeneration);

  // What is not a regular file is neither followed nor opened.
  fs::create_symlink(dir.path() / "a.json", dir.path() / "link.json");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo.json").c_str(), 0600), 0);
  // The link points to a record that reads well, so it is refused for being a link. Opening a pipe
  // for reading would wait for a writer, so the kind of file has to be checked first or the test
  // would hang.
  for (const char* name : {"link.json", "fifo.json", "."}) {
    auto head_read = read_workspace_head(dir.path() / name);
    ASSERT_FALSE(head_read) << name;
    EXPECT_EQ(head_read.error().text, "读取记录失败：不是普通文件") << name;
    EXPECT_FALSE(read_workspace_whole(dir.path() / name)) << name;
  }
}

// What another installation or a damaged copy leaves at the workspace file's
// place. Whatever it is, a save goes through (no conflict file, no hang), says
// what it replaced and keeps what had content as a pinned generation; a link's
// target is never touched.
TEST(SaveWorkspace, ABadRecordInTheFolderIsReplacedWithANoticeAndKept) {
  const std::string valid_other = [] {
    Json record = {{"format", 1},     {"writer", "w-other"},    {"host", "bench-2"},
                   {"generation", 9}, {"savedAt", kNow - 1000}, {"counts", {{"projects", 1}}}};
    record["workspace"] = Json::parse(doc_with("theirs"));
    return record.dump(2) + "\n";
  }();
  const std::string header_only = valid_other.substr(0, valid_other.find("\"workspace\"") + 60);
  // Ends in a brace as a whole file does; only reading all of it shows the cut.
  const std::string cut_at_brace = valid_other.substr(0, valid_other.find('}', valid_other.find("\"files\"")) + 1);
  const std::string huge_counter = [&] {
    std::string text = valid_other;
    // Has to match the spacing dump(2) writes. If it is not found, replace throws for a position
    // past the end.
    const std::string from = "\"generation\": 9";
    text.replace(text.find(from), from.size(), "\"generation\": 9007199254740993");
    return text;
  }();
  enum class Kind { File, Link, Fifo };
  struct Case {
    const char* what;
    Kind kind;
    std::string content;
    std::string reason;
    // Whether the old content must turn up in the history. An empty file has nothing to keep, and
    // a link or a pipe is replaced without its content being copied.
    bool kept;
  };
  const Case cases[] = {
      {"another installation's newer save, cut off behind its header", Kind::File, header_only,
       "读取记录失败：记录不完整", true},
      {"another installation's newer save, cut off after a closing brace", Kind::File, cut_at_brace,
       "读取记录失败：记录不完整", true},
      {"another installation's counter past 2^53 - 1", Kind::File, huge_counter, "读取记录失败：记录的计数无效", true},
      {"garbage", Kind::File, "PK\x03\x04 zip bytes", "读取记录失败：不是有效的工作区记录", true},
      {"an empty file", Kind::File, "", "读取记录失败：不是有效的工作区记录", false},
      {"a link to a valid record elsewhere", Kind::Link, valid_other, "读取记录失败：不是普通文件", false},
      {"a named pipe", Kind::Fifo, "", "读取记录失败：不是普通文件", false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path current = workspace_file(dir.path());
    fs::create_directories(record_folder(dir.path()));
    // Written in each case but pointed to only by the link, so the later check of its content
    // matters there.
    const std::string elsewhere = dir.write("elsewhere.json", c.content);
    if (c.kind == Kind::File) dir.write(".pellum-lab/workspace.json", c.content);
    if (c.kind == Kind::Link) fs::create_symlink(elsewhere, current);
    if (c.kind == Kind::Fifo) ASSERT_EQ(::mkfifo(current.c_str(), 0600), 0);

    // An intact record of w-other at 9 would be a conflict for a page that knows 3. A record that
    // cannot be read whole has no say: its counter is ignored and the new one is 3 + 1 = 4, not
    // 10.
    auto saved = save_workspace(request(dir, doc_with("mine"), 3, kNow));
    ASSERT_TRUE(saved) << c.what << ": " << saved.error().text;
    EXPECT_FALSE(saved->conflict) << c.what;
    EXPECT_EQ(saved->generation, 4u) << c.what << ": counting goes on from what this page knew";
    ASSERT_TRUE(saved->replaced) << c.what;
    EXPECT_EQ(saved->replaced->reason, c.reason) << c.what;
    EXPECT_EQ(project_of(current), "mine") << c.what;
    EXPECT_FALSE(fs::is_symlink(current)) << c.what;
    EXPECT_EQ(read_all(elsewhere), c.content) << c.what << ": a link's target stays as it was";
    if (c.kept) {
      ASSERT_FALSE(saved->replaced->kept.empty()) << c.what;
      const auto generation = parse_generation_file_name(saved->replaced->kept);
      ASSERT_TRUE(generation && generation->pinned) << c.what;
      // Compared byte by byte: the damaged content is kept as it was found, not repaired or
      // written anew.
      EXPECT_EQ(read_all(history_folder(dir.path()) / saved->replaced->kept), c.content) << c.what;
    } else {
      EXPECT_EQ(saved->replaced->kept, "") << c.what;
      EXPECT_TRUE(names_in(history_folder(dir.path())).empty()) << c.what;
    }
    // The file this save wrote is read again without a notice.
    auto next = save_workspace(request(dir, doc_with("mine, later"), 4, kNow + 1000));
    ASSERT_TRUE(next) << c.what;
    EXPECT_FALSE(next->replaced) << c.what;
  }
}

TEST(SaveWorkspace, AnIntactNewerSaveOfAnotherInstallationStillMakesAConflict) {
  // The whole of it is read once to be sure; the answer holds for the same file.
  TempDir dir;
  // 2000 files make the record long, so its end lies far behind the header.
  SaveRequest other = request(dir, doc_with("theirs", 2000), 0);
  other.writer = "w-other";
  ASSERT_TRUE(save_workspace(other));
  for (int i = 0; i < 3; ++i) {
    // Each round knows 0 against their generation 1 and passes no conflict file, so it makes a new
    // one; the extra millisecond gives it a name of its own.
    auto mine = save_workspace(request(dir, doc_with("mine"), 0, kNow + i));
    ASSERT_TRUE(mine && mine->conflict) << i;
    EXPECT_FALSE(mine->replaced);
  }
  EXPECT_EQ(project_of(workspace_file(dir.path())), "theirs");
}

TEST(SaveWorkspace, CountingStopsAtTheLargestCounterThePageCanHold) {
  // The counter stays at its limit instead of going past it. Disk and known are equal here, so
  // w-other's record is no conflict. The next line reaches the limit by a normal step of one, and
  // the last stays there with no file on disk.
  EXPECT_EQ(decide_write(DiskCounter{kLargestGeneration, "w-other"}, kLargestGeneration, "w-me").generation,
            kLargestGeneration);
  EXPECT_EQ(decide_write(DiskCounter{kLargestGeneration - 1, "w-me"}, 0, "w-me").generation, kLargestGeneration);
  EXPECT_EQ(decide_write(std::nullopt, kLargestGeneration, "w-me").generation, kLargestGeneration);
}

// A root that held this page's records and is gone (a drive not mounted, the
// folder deleted) is not made again; a root never written is made as before.
TEST(SaveWorkspace, ARootThatVanishedIsNotMadeAgain) {
  TempDir dir;
  SaveRequest first = request(dir, doc_with("x"), 0);
  first.root = (dir.path() / "Lab").string();
  ASSERT_TRUE(save_workspace(first));
  fs::remove_all(first.root);

  // A known generation of 1 is what tells a vanished root from one not made yet.
  SaveRequest later = request(dir, doc_with("y"), 1, kNow + 1000);
  later.root = first.root;
  auto saved = save_workspace(later);
  ASSERT_TRUE(saved) << saved.error().text;
  // For a save the vanished root is an answer and not an error: the Result holds and the flag is
  // set. keep_as_generation below reports the same state as an error.
  EXPECT_TRUE(saved->root_missing);
  EXPECT_FALSE(fs::exists(first.root)) << "nothing made in its place";
  SaveRequest aside = later;
  auto kept = keep_as_generation(aside);
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error().text, "保存历史版本失败：数据目录已不存在");
  EXPECT_FALSE(fs::exists(first.root));

  // Chosen again (nothing known of it), it is written.
  later.known_generation = 0;
  auto again = save_workspace(later);
  ASSERT_TRUE(again && !again->root_missing);
  EXPECT_EQ(project_of(workspace_file(first.root)), "y");
}

TEST(History, ListsConflictFilesBesideTheGenerationsAndReadsThem) {
  TempDir dir;
  SaveRequest other = request(dir, doc_with("theirs"), 0);
  other.writer = "w-other";
  ASSERT_TRUE(save_workspace(other));
  auto conflict = save_workspace(request(dir, doc_with("mine in conflict"), 0, kNow + kHourMs));
  ASSERT_TRUE(conflict && conflict->conflict);
  dir.write(".pellum-lab/conflict-w-x-nonsense.json", "{}");

  auto list = list_history(dir.path());
  ASSERT_TRUE(list);
  // Just the conflict file: the record on disk was not replaced, so there is no generation yet,
  // and the name without a valid time is passed over.
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].name, conflict->conflict_file);
  EXPECT_TRUE((*list)[0].conflict);
  EXPECT_FALSE((*list)[0].pinned);
  ASSERT_TRUE((*list)[0].head);
  EXPECT_EQ((*list)[0].head->writer, "w-this");

  auto read = read_generation(dir.path(), conflict->conflict_file);
  ASSERT_TRUE(read && *read) << (read ? "" : read.error().text);
  EXPECT_EQ((**read)["workspace"]["projects"][0]["name"], "mine in conflict");
  // The second name ends in a well-formed time but has a path where the writer belongs, so
  // checking the ending alone would not be enough.
  for (const char* name : {"conflict-w-x-nonsense.json", "conflict-../../x-20261113-140509-123Z.json"})
    EXPECT_FALSE(read_generation(dir.path(), name)) << name;
}

TEST(History, ListsNewestFirstAndReadsOnlyGenerationNames) {
  TempDir dir;
  ASSERT_TRUE(save_workspace(request(dir, doc_with("one"), 0)));
  ASSERT_TRUE(save_workspace(request(dir, doc_with("two"), 1, kNow + kHourMs)));
  ASSERT_TRUE(save_workspace(request(dir, doc_with("three"), 2, kNow + 2 * kHourMs)));
  SaveRequest aside = request(dir, doc_with("set aside"), 3, kNow + 3 * kHourMs);
  auto kept = keep_as_generation(aside);
  ASSERT_TRUE(kept) << kept.error().text;

  auto list = list_history(dir.path());
  ASSERT_TRUE(list);
  // Generations 1 and 2 were replaced and moved here, 3 is still the workspace file, and the
  // document set aside is the third entry. It has the latest time and so comes first.
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].name, *kept);
  EXPECT_TRUE((*list)[0].pinned);
  EXPECT_EQ((*list)[1].head->generation, 2u);
  EXPECT_EQ((*list)[2].head->generation, 1u);

  auto read = read_generation(dir.path(), (*list)[2].name);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((**read)["workspace"]["projects"][0]["name"], "one");
  // Names are held to the form of a generation or conflict file, so even workspace.json, which
  // does exist in the record folder, is not read this way.
  for (const char* name : {"../workspace.json", "workspace.json", "history/x.json"})
    EXPECT_FALSE(read_generation(dir.path(), name)) << name;

  TempDir empty;
  // A root without any record folder gives an empty list and not a failure.
  auto none = list_history(empty.path());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace pellum
