// The record kept as part files: a record of an earlier release opens and is
// migrated by the first save, generations keep their documents while the parts
// change under them, part files nothing names are swept, and a save that would
// name files another program's record no longer keeps sends the whole.
#include "core/workspace/record_store.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/workspace/workspace_file.h"
#include "core/workspace/workspace_history.h"
#include "core/workspace/workspace_parts.h"
#include "core/workspace/workspace_writer.h"
#include "support/temp_dir.h"

namespace pellum {
namespace {
namespace fs = std::filesystem;
using testing::read_all;
using testing::TempDir;

constexpr std::int64_t kNow = 1794578709123;  // 2026-11-13 14:05:09.123 UTC
constexpr std::int64_t kDay = 24LL * 3600 * 1000;

// Two projects of two experiments, as the page sends them by parts.
Json document(const std::string& body) {
  Json doc = Json::parse(R"({"v":2,"activeId":"p1","audit":[],"projects":[
    {"id":"p1","name":"甲","experiments":[{"id":"e1","body":"","files":[{"id":"f1"},{"id":"f2"}]},
                                         {"id":"e2","body":"two","files":[]}]},
    {"id":"p2","name":"乙","experiments":[{"id":"e3","body":"three","files":[{"id":"f3"}]}]}]})");
  doc["projects"][0]["experiments"][0]["body"] = body;
  return doc;
}

std::string pkey(const Json& p) { return "doc:p:" + p["id"].dump(); }
std::string ekey(const Json& p, const Json& e) { return "doc:e:" + Json::array({p["id"], e["id"]}).dump(); }

// The parts of `doc` the page would send: all of them, or the experiments named.
PartsUpdate parts_of(const Json& doc, std::uint64_t after, const std::vector<std::string>& only = {}) {
  Json index = doc;
  Json parts = Json::object();
  for (auto& p : index["projects"]) {
    Json shell = p;
    for (auto& e : shell["experiments"]) {
      if (only.empty() || std::find(only.begin(), only.end(), e["id"]) != only.end()) parts[ekey(p, e)] = e;
      e = {{"$part", ekey(p, e)}};
    }
    if (only.empty()) parts[pkey(p)] = shell;
    p = {{"$part", pkey(p)}};
  }
  auto update = parse_parts_update(Json{{"index", index}, {"parts", parts}}.dump(), after);
  EXPECT_TRUE(update) << update.error();
  return std::move(*update);
}

SaveRequest ask(const TempDir& dir, std::uint64_t known, std::int64_t now, const std::string& writer = "w-this") {
  SaveRequest r;
  r.root = dir.str();
  r.writer = writer;
  r.host = "bench-1";
  r.known_generation = known;
  r.now_ms = now;
  return r;
}

Json read_doc(const fs::path& file) {
  auto whole = read_workspace_whole(file);
  EXPECT_TRUE(whole && *whole) << (whole ? "absent" : whole.error().text);
  return whole && *whole ? (**whole)["workspace"] : Json();
}

fs::path parts_dir(const TempDir& dir) { return record_folder(dir.path()) / kPartsFolder; }

std::vector<std::string> part_files(const TempDir& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(parts_dir(dir), ec), end; !ec && it != end; it.increment(ec))
    if (is_part_file_name(it->path().filename().string())) names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void age_files(const fs::path& folder, std::int64_t at_ms) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    struct utimbuf times {
      static_cast<time_t>(at_ms / 1000), static_cast<time_t>(at_ms / 1000)
    };
    ::utime(it->path().c_str(), &times);
  }
}

TEST(RecordParts, ARecordOfTheEarlierFormOpensAndTheFirstSaveMigratesItKeepingTheOldFile) {
  TempDir dir;
  // As the earlier release wrote it: the whole document under "workspace".
  const Json old_doc = document("old body");
  const std::string old_text = Json{{"format", 1},
                                    {"writer", "w-old"},
                                    {"host", "h"},
                                    {"generation", 7},
                                    {"savedAt", kNow - kDay},
                                    {"counts", {{"projects", 2}, {"experiments", 3}, {"files", 3}}},
                                    {"workspace", old_doc}}
                                   .dump(2) +
                               "\n";
  const std::string file = dir.write(".pellum-lab/workspace.json", old_text);
  auto head = read_workspace_head(file);
  ASSERT_TRUE(head && *head);
  EXPECT_EQ((*head)->generation, 7u);
  EXPECT_EQ((*head)->format, 1);
  EXPECT_EQ(read_doc(file), old_doc);

  WorkspaceWriters writers;
  const Json doc = document("new body");
  auto saved = writers.submit(ask(dir, 7, kNow), 1, parts_of(doc, 0));
  ASSERT_TRUE(saved) << saved.error();
  ASSERT_EQ(saved->state, SaveState::Written);
  EXPECT_EQ(saved->outcome.generation, 8u);

  auto migrated = read_workspace_head(file);
  ASSERT_TRUE(migrated && *migrated);
  EXPECT_EQ((*migrated)->format, kPartsFormat);
  EXPECT_EQ((*migrated)->counts.files, 3);
  EXPECT_EQ(read_doc(file), doc);
  EXPECT_EQ(part_files(dir).size(), 5u) << "two shells and three experiments";
  EXPECT_EQ(read_all(file).find("new body"), std::string::npos) << "the record names its parts, it does not hold them";

  // The earlier file stays, byte for byte, as a generation an earlier program reads too.
  auto history = list_history(dir.path());
  ASSERT_TRUE(history);
  ASSERT_EQ(history->size(), 1u);
  EXPECT_EQ(read_all(history_folder(dir.path()) / (*history)[0].name), old_text);
  auto back = read_generation(dir.path(), (*history)[0].name);
  ASSERT_TRUE(back && *back);
  EXPECT_EQ((**back)["workspace"], old_doc);
}

TEST(RecordParts, AnEditWritesItsPartAndEveryGenerationKeepsItsOwnDocumentThroughASweep) {
  TempDir dir;
  WorkspaceWriters writers;
  const Json first = document("first");
  ASSERT_EQ(writers.submit(ask(dir, 0, kNow), 1, parts_of(first, 0))->state, SaveState::Written);
  const auto before = part_files(dir);

  // An hour later, one experiment edited: one part file more, nothing rewritten.
  const Json second = document("second");
  auto saved = writers.submit(ask(dir, 1, kNow + 3'600'000), 2, parts_of(second, 1, {"e1"}));
  ASSERT_TRUE(saved && saved->state == SaveState::Written);
  const auto after = part_files(dir);
  EXPECT_EQ(after.size(), before.size() + 1);
  EXPECT_TRUE(std::includes(after.begin(), after.end(), before.begin(), before.end()));
  EXPECT_EQ(read_doc(workspace_file(dir.path())), second);

  // Restoring the first generation gives its document, whose part has changed since.
  auto history = list_history(dir.path());
  ASSERT_TRUE(history && history->size() == 1u);
  auto generation = read_generation(dir.path(), (*history)[0].name);
  ASSERT_TRUE(generation && *generation) << (generation ? "absent" : generation.error().text);
  EXPECT_EQ((**generation)["workspace"], first);
  EXPECT_EQ((**generation)["generation"], 1);

  // A part nobody names, left by a save that never got its record in place.
  const std::string stray = part_file_name("{\"left\": true}\n");
  dir.write(".pellum-lab/parts/" + stray, "{\"left\": true}\n");
  age_files(parts_dir(dir), kNow);
  // Days later: the sweep removes only what no record names.
  const Json third = document("third");
  ASSERT_EQ(writers.submit(ask(dir, 2, kNow + 3 * kDay), 3, parts_of(third, 2, {"e1"}))->state, SaveState::Written);
  EXPECT_FALSE(fs::exists(parts_dir(dir) / stray));
  history = list_history(dir.path());
  ASSERT_TRUE(history);
  for (const auto& entry : *history) {
    auto read = read_generation(dir.path(), entry.name);
    EXPECT_TRUE(read && *read) << entry.name << ": " << (read ? "absent" : read.error().text);
  }
  EXPECT_EQ(read_doc(workspace_file(dir.path())), third);
}

TEST(RecordParts, PartsGoneUnderAnotherProgramsRecordMakeTheSaveSendTheWhole) {
  TempDir dir;
  WorkspaceWriters writers;
  ASSERT_EQ(writers.submit(ask(dir, 0, kNow), 1, parts_of(document("a"), 0))->state, SaveState::Written);
  // Another installation writes over it, and its folder of parts is lost.
  SaveRequest theirs = ask(dir, 1, kNow + 1000, "w-other");
  theirs.document = document("theirs").dump();
  ASSERT_TRUE(save_workspace(theirs));
  std::error_code ec;
  fs::remove_all(parts_dir(dir), ec);

  // Only e1 goes: the shells and e2, e3 would be named from what this host
  // held on disk before, which is gone.
  auto saved = writers.submit(ask(dir, 2, kNow + 2000), 2, parts_of(document("b"), 1, {"e1"}));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->state, SaveState::Incomplete);
  EXPECT_EQ(read_doc(workspace_file(dir.path())), document("theirs")) << "nothing written";

  auto whole = writers.submit(ask(dir, 2, kNow + 3000), 3, parts_of(document("b"), 0));
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->state, SaveState::Written);
  EXPECT_EQ(read_doc(workspace_file(dir.path())), document("b"));
}

// A whole document of a large workspace is thousands of part files: the save
// never holds them open at once.
TEST(RecordParts, AWholeDocumentOfMorePartsThanOpenFilesAllowedIsStored) {
  TempDir dir;
  Json doc = document("many");
  Json& exps = doc["projects"][1]["experiments"];
  for (int i = 0; i < 300; ++i)
    exps.push_back({{"id", "x" + std::to_string(i)}, {"body", std::to_string(i)}, {"files", Json::array()}});
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit lowered = before;
  lowered.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  WorkspaceWriters writers;
  auto saved = writers.submit(ask(dir, 0, kNow), 1, parts_of(doc, 0));
  ::setrlimit(RLIMIT_NOFILE, &before);
  ASSERT_TRUE(saved) << saved.error();
  ASSERT_EQ(saved->state, SaveState::Written);
  EXPECT_EQ(read_doc(workspace_file(dir.path())), doc);
}

TEST(RecordParts, ARecordNamingAMissingOrBadPartFailsToReadAndSaysWhich) {
  TempDir dir;
  WorkspaceWriters writers;
  ASSERT_EQ(writers.submit(ask(dir, 0, kNow), 1, parts_of(document("a"), 0))->state, SaveState::Written);
  const auto files = part_files(dir);
  ASSERT_FALSE(files.empty());
  struct Case {
    const char* what;
    std::string content;  // empty: the file removed
  };
  const Case cases[] = {{"missing", ""}, {"cut short", "{\"id\": "}, {"not an object", "[1, 2]\n"}};
  for (const auto& c : cases) {
    TempDir copy;
    fs::copy(dir.path() / ".pellum-lab", copy.path() / ".pellum-lab", fs::copy_options::recursive);
    const fs::path victim = parts_dir(copy) / files[0];
    fs::remove(victim);
    if (!c.content.empty()) copy.write(".pellum-lab/parts/" + files[0], c.content);
    auto read = read_workspace_whole(workspace_file(copy.path()));
    ASSERT_FALSE(read) << c.what;
    EXPECT_NE(read.error().text.find("doc:"), std::string::npos) << c.what << ": " << read.error().text;
    auto head = read_workspace_head(workspace_file(copy.path()));
    EXPECT_TRUE(head && *head) << c.what << ": the header still reads";
  }
}

}  // namespace
}  // namespace pellum
