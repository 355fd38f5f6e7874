#include "core/workspace/workspace_file.h"

#include <gtest/gtest.h>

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

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string doc_with(const std::string& project_name, int files = 1) {
  Json doc = {{"v", 2}, {"activeId", "p_1"}, {"audit", Json::array()}};
  Json exp = {{"id", "e_1"}, {"title", "WB"}, {"files", Json::array()}};
  for (int i = 0; i < files; ++i) exp["files"].push_back({{"id", "f_" + std::to_string(i)}, {"name", "a.png"}});
  doc["projects"] = Json::array({{{"id", "p_1"}, {"name", project_name}, {"experiments", Json::array({exp})}}});
  return doc.dump();
}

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

Json project_of(const fs::path& file) {
  return Json::parse(read_all(file))["workspace"]["projects"][0]["name"];
}

const ReplaceStep kSteps[] = {ReplaceStep::CreateTemporary, ReplaceStep::Write,  ReplaceStep::SyncFile,
                              ReplaceStep::Close,           ReplaceStep::Rename, ReplaceStep::SyncFolder};

TEST(ConflictRule, HigherCounterOfAnotherWriterIsTheirSave) {
  struct Case {
    const char* what;
    std::optional<DiskCounter> disk;
    std::uint64_t known;
    bool conflict;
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
  ASSERT_TRUE(first) << first.error();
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

  auto second = save_workspace(request(dir, doc_with("乙"), 1, kNow + 5000));
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->generation, 2u);
  EXPECT_EQ(project_of(file), "乙");
  const auto kept = names_in(history_folder(dir.path()));
  ASSERT_EQ(kept, std::vector<std::string>{generation_file_name({kNow, false})});
  EXPECT_EQ(project_of(history_folder(dir.path()) / kept[0]), "甲");

  // A third save in the same hour replaces that hour's generation with the newer one.
  ASSERT_TRUE(save_workspace(request(dir, doc_with("丙"), 2, kNow + 9000)));
  const auto after = names_in(history_folder(dir.path()));
  ASSERT_EQ(after, std::vector<std::string>{generation_file_name({kNow + 5000, false})});
  EXPECT_EQ(project_of(history_folder(dir.path()) / after[0]), "乙");
}

TEST(SaveWorkspace, ForcedFailureAtEachStepLeavesTheOldWorkspace) {
  for (const ReplaceStep failing : kSteps) {
    TempDir dir;
    ASSERT_TRUE(save_workspace(request(dir, doc_with("old"), 0)));
    auto failed = save_workspace(request(dir, doc_with("new"), 1, kNow + 1000),
                                 [&](ReplaceStep step) { return step == failing ? ENOSPC : 0; });
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("写入记录失败：")) << failed.error();
    const Json name = project_of(workspace_file(dir.path()));
    if (failing == ReplaceStep::SyncFolder) EXPECT_EQ(name, "new");
    else EXPECT_EQ(name, "old") << static_cast<int>(failing);
    const auto names = names_in(record_folder(dir.path()));
    EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.ends_with(".tmp"); }), 0);
  }
}

TEST(SaveWorkspace, AnotherWritersNewerSaveBecomesAConflictFileAndStays) {
  TempDir dir;
  SaveRequest other = request(dir, doc_with("theirs"), 0);
  other.writer = "w-other";
  ASSERT_TRUE(save_workspace(other));                                   // generation 1
  other.known_generation = 1;
  ASSERT_TRUE(save_workspace(other));                                   // generation 2
  const std::string theirs = read_all(workspace_file(dir.path()));

  auto mine = save_workspace(request(dir, doc_with("mine"), 1, kNow + 60000));
  ASSERT_TRUE(mine) << mine.error();
  ASSERT_TRUE(mine->conflict);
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
  ASSERT_TRUE(save_workspace(request(dir, doc_with("edited"), 2, kNow + 2000)));
  const auto kept = names_in(history_folder(dir.path()));
  EXPECT_EQ(kept, (std::vector<std::string>{generation_file_name({kNow, true}),
                                            generation_file_name({kNow + 1000, false})}));
  EXPECT_EQ(project_of(history_folder(dir.path()) / kept[0]), "before restore");
}

TEST(SaveWorkspace, PrunesGenerationsTheScheduleNoLongerKeeps) {
  TempDir dir;
  ASSERT_TRUE(save_workspace(request(dir, doc_with("x"), 0)));
  const std::int64_t old_day = kNow - 10 * kDayMs;
  for (const Generation g : {Generation{kNow - 70 * kDayMs, false}, Generation{old_day, false},
                             Generation{old_day - kHourMs, true}}) {
    dir.write((fs::path(".pellum-lab/history") / generation_file_name(g)).string(), "{}");
  }
  dir.write(".pellum-lab/history/notes.txt", "a person's own file");
  ASSERT_TRUE(save_workspace(request(dir, doc_with("y"), 1, kNow + 1000)));
  EXPECT_EQ(names_in(history_folder(dir.path())),
            (std::vector<std::string>{"notes.txt", generation_file_name({old_day, false}),
                                      generation_file_name({kNow, false})}));
}

TEST(SaveWorkspace, RemovesTemporaryFilesOfAKilledWriteOnceTheyAreOld) {
  TempDir dir;
  const std::string stale = dir.write(".pellum-lab/.workspace.json-00aa.tmp", "half");
  const std::string fresh = dir.write(".pellum-lab/.workspace.json-00bb.tmp", "being written elsewhere");
  fs::last_write_time(stale, fs::last_write_time(stale) - std::chrono::hours(2));
  const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch()).count();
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
  const Case cases[] = {{"not json", "w-this"}, {"{\"v\":2}", "w-this"}, {"[]", "w-this"},
                        {doc_with("x"), "../x"}, {doc_with("x"), ""}};
  for (const auto& c : cases) {
    SaveRequest r = request(dir, c.doc, 0);
    r.writer = c.writer;
    auto saved = save_workspace(r);
    EXPECT_FALSE(saved) << c.doc << c.writer;
  }
  EXPECT_FALSE(fs::exists(record_folder(dir.path())));
  // A root that cannot be made (here: a file stands where its folder would be).
  dir.write("occupied", "a file");
  SaveRequest blocked = request(dir, doc_with("x"), 0);
  blocked.root = (dir.path() / "occupied" / "Lab").string();
  auto failed = save_workspace(blocked);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("写入记录失败：创建目录失败：")) << failed.error();
  // A root not made yet (the default one before the first archiving) is created.
  SaveRequest fresh = request(dir, doc_with("x"), 0);
  fresh.root = (dir.path() / "Documents" / "PellumLab").string();
  ASSERT_TRUE(save_workspace(fresh));
  EXPECT_TRUE(fs::exists(workspace_file(fresh.root)));
}

TEST(ReadWorkspace, HeadStopsBeforeTheDocumentAndBadFilesFail) {
  TempDir dir;
  // The document part is cut off: the header is still read.
  dir.write("a.json", R"({"format":1,"writer":"w1","host":"h","generation":7,"savedAt":5,)"
                      R"("counts":{"projects":2,"experiments":3,"files":4},"workspace":{"projects":[)");
  auto head = read_workspace_head(dir.path() / "a.json");
  ASSERT_TRUE(head && *head) << (head ? "" : head.error());
  EXPECT_EQ((*head)->generation, 7u);
  EXPECT_EQ((*head)->counts.files, 4);
  EXPECT_FALSE(read_workspace_whole(dir.path() / "a.json"));

  EXPECT_FALSE(*read_workspace_head(dir.path() / "missing.json")) << "no file is not a failure";
  EXPECT_FALSE(*read_workspace_whole(dir.path() / "missing.json"));
  dir.write("b.json", "{\"writer\":\"w1\"");
  EXPECT_FALSE(read_workspace_head(dir.path() / "b.json"));
  EXPECT_FALSE(read_workspace_head(dir.path()));  // a folder

  // Numbers no counter or time can hold count as none.
  dir.write("c.json", R"({"generation":2,"savedAt":1e300,"counts":{"files":-1e19},"workspace":{"projects":[]}})");
  auto huge = read_workspace_head(dir.path() / "c.json");
  ASSERT_TRUE(huge && *huge) << (huge ? "" : huge.error());
  EXPECT_EQ((*huge)->saved_at_ms, 0);
  EXPECT_EQ((*huge)->counts.files, 0);
  dir.write("d.json", R"({"generation":1e30,"workspace":{"projects":[]}})");
  EXPECT_FALSE(read_workspace_head(dir.path() / "d.json"));

  // A header nesting past what a record may hold is none, as the whole is.
  dir.write("e.json", R"({"generation":2,"x":)" + std::string(70, '[') + std::string(70, ']') +
                          R"(,"workspace":{"projects":[]}})");
  EXPECT_FALSE(read_workspace_head(dir.path() / "e.json"));
}

TEST(History, ListsNewestFirstAndReadsOnlyGenerationNames) {
  TempDir dir;
  ASSERT_TRUE(save_workspace(request(dir, doc_with("one"), 0)));
  ASSERT_TRUE(save_workspace(request(dir, doc_with("two"), 1, kNow + kHourMs)));
  ASSERT_TRUE(save_workspace(request(dir, doc_with("three"), 2, kNow + 2 * kHourMs)));
  SaveRequest aside = request(dir, doc_with("set aside"), 3, kNow + 3 * kHourMs);
  auto kept = keep_as_generation(aside);
  ASSERT_TRUE(kept) << kept.error();

  auto list = list_history(dir.path());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].name, *kept);
  EXPECT_TRUE((*list)[0].pinned);
  EXPECT_EQ((*list)[1].head->generation, 2u);
  EXPECT_EQ((*list)[2].head->generation, 1u);

  auto read = read_generation(dir.path(), (*list)[2].name);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((**read)["workspace"]["projects"][0]["name"], "one");
  for (const char* name : {"../workspace.json", "workspace.json", "history/x.json"})
    EXPECT_FALSE(read_generation(dir.path(), name)) << name;

  TempDir empty;
  auto none = list_history(empty.path());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace pellum
