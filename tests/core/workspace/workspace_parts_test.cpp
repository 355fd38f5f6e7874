#include "core/workspace/workspace_parts.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <vector>

#include "core/workspace/workspace_writer.h"
#include "support/temp_dir.h"

namespace pellum {
namespace {
using testing::read_all;
using testing::TempDir;

constexpr std::int64_t kNow = 1794578709123;

// A document of two projects (three experiments) and a third project whose
// entries cannot be stored apart (no id), as the page's store would split it.
Json whole_document(const std::string& body = "first") {
  Json doc = Json::parse(R"({"v":2,"activeId":"p_1","projects":[
    {"id":"p_1","code":"A-1","name":"甲","experiments":[
      {"id":"e_1","title":"WB","body":"","files":[{"id":"f_1","name":"a.png","size":10}]},
      {"id":"e_2","title":"PCR","body":"","files":[]}]},
    {"id":"p_2","code":"B-1","name":"乙","experiments":[{"id":"e_3","title":"FACS","files":[]}]},
    {"name":"inline","experiments":[{"title":"no id"}]}],
    "audit":[{"id":"a_1","ts":1,"action":"x","detail":""}]})");
  // e_1 already has a body member, so this replaces its text and two sample documents with
  // different bodies differ nowhere else.
  doc["projects"][0]["experiments"][0]["body"] = body;
  return doc;
}

std::string key_p(const std::string& p) { return "doc:p:\"" + p + "\""; }
// For p_1 and e_1 this gives doc:e:["p_1","e_1"]. The project id is part of the key, so equal
// experiment ids in two projects stay apart. Ids go in unescaped, which suits plain ones like
// those used here.
std::string key_e(const std::string& p, const std::string& e) { return "doc:e:[\"" + p + "\",\"" + e + "\"]"; }
Json part_ref(const std::string& key) { return {{"$part", key}}; }

// The parts text the page sends: the index, the shells, and the experiments named.
std::string parts_text(const Json& doc, const std::vector<std::string>& experiments) {
  Json index = doc;
  Json parts = Json::object();
  for (auto& p : index["projects"]) {
    // A project without an id has no key to be sent under, so it stays in the index in full,
    // experiments included.
    if (!p.contains("id")) continue;
    const std::string pid = p["id"];
    Json shell = p;
    for (auto& e : shell["experiments"]) {
      const std::string eid = e["id"];
      // The experiment must be copied into parts before the next line overwrites it with its
      // reference.
      if (std::find(experiments.begin(), experiments.end(), eid) != experiments.end()) parts[key_e(pid, eid)] = e;
      // The reference is written even when the experiment itself is not sent; the receiver must
      // then already hold that part.
      e = part_ref(key_e(pid, eid));
    }
    parts[key_p(pid)] = shell;
    p = part_ref(key_p(pid));
  }
  return Json{{"index", index}, {"parts", parts}}.dump();
}

const std::vector<std::string> kAll = {"e_1", "e_2", "e_3"};

PartsUpdate update(const Json& doc, const std::vector<std::string>& experiments, std::uint64_t after) {
  auto parsed = parse_parts_update(parts_text(doc, experiments), after);
  EXPECT_TRUE(parsed) << parsed.error().text;
  return std::move(*parsed);
}

TEST(DocumentParts, AssemblesTheWholeDocumentAndLaysLaterPartsOverIt) {
  DocumentParts held;
  held.apply(update(whole_document(), kAll, 0));
  ASSERT_TRUE(held.complete());
  auto whole = held.assemble();
  ASSERT_TRUE(whole) << whole.error().text;
  EXPECT_EQ(whole->dump(), whole_document().dump()) << "same members in the same order";

  // Only the changed experiment; the rest is what the host held.
  held.apply(update(whole_document("second"), {"e_1"}, 1));
  EXPECT_EQ(held.assemble()->dump(), whole_document("second").dump());

  // A removed project's parts are dropped with it.
  Json fewer = whole_document("second");
  fewer["projects"].erase(1);
  EXPECT_EQ(held.part_count(), 5u);
  held.apply(update(fewer, {}, 2));
  EXPECT_EQ(held.part_count(), 3u);
  EXPECT_EQ(held.assemble()->dump(), fewer.dump());
}

TEST(DocumentParts, AMissingPartIsToldNotFilledIn) {
  DocumentParts held;
  EXPECT_FALSE(held.complete());
  EXPECT_FALSE(held.assemble());
  // Built on parts this host never got (it started afresh).
  held.apply(update(whole_document(), {"e_1"}, 7));
  EXPECT_FALSE(held.complete());
  auto whole = held.assemble();
  ASSERT_FALSE(whole);
  EXPECT_NE(whole.error().text.find("e_2"), std::string::npos) << whole.error().text;
  // A whole send replaces what was held.
  held.apply(update(whole_document(), kAll, 0));
  EXPECT_TRUE(held.complete());
}

// The trash as the page's store splits it: one shell per entry; a deleted
// project's shell lists its experiments as parts, a deleted experiment's shell
// names it as its item.
Json with_trash() {
  Json doc = whole_document();
  doc["trash"] = Json::parse(R"([
    {"id":"t_2","kind":"experiment","fromProjectId":"p_1","deletedAt":5,"by":"w-1",
     "item":{"id":"e_9","title":"gone","files":[{"id":"f_9","name":"g.png","size":3}]}},
    {"id":"t_1","kind":"project","fromProjectId":null,"deletedAt":4,"by":"w-1",
     "item":{"id":"p_8","code":"C-1","name":"丙","experiments":[
       {"id":"e_7","title":"qPCR","files":[]},{"id":"e_8","title":"ELISA","files":[]}]}},
    {"kind":"experiment","item":{"title":"inline, no id"}}])");
  return doc;
}

std::string key_t(const std::string& t) { return "doc:t:\"" + t + "\""; }

std::string trash_text(const Json& doc, const std::vector<std::string>& experiments) {
  Json sent = Json::parse(parts_text(doc, experiments));
  auto take = [&](const std::string& tid, Json& e) {
    const std::string key = key_e(tid, e["id"]);
    if (std::find(experiments.begin(), experiments.end(), e["id"]) != experiments.end()) sent["parts"][key] = e;
    e = part_ref(key);
  };
  for (auto& t : sent["index"]["trash"]) {
    if (!t.contains("id")) continue;
    const std::string tid = t["id"];
    Json shell = t;
    if (shell["kind"] == "experiment") take(tid, shell["item"]);
    else
      for (auto& e : shell["item"]["experiments"]) take(tid, e);
    sent["parts"][key_t(tid)] = shell;
    t = part_ref(key_t(tid));
  }
  return sent.dump();
}

TEST(DocumentParts, TheTrashIsKeptInPartsAsTheProjectsAre) {
  const std::vector<std::string> every = {"e_1", "e_2", "e_3", "e_7", "e_8", "e_9"};
  DocumentParts held;
  held.apply(*parse_parts_update(trash_text(with_trash(), every), 0));
  ASSERT_TRUE(held.complete());
  auto whole = held.assemble();
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->dump(), with_trash().dump());
  EXPECT_EQ(held.part_count(), 5u + 5u) << "two trash shells and three experiments beside the projects' five";

  // A later save of one trashed experiment's new file: only that part goes.
  Json later = with_trash();
  later["trash"][0]["item"]["files"].push_back({{"id", "f_10"}, {"name", "h.png"}, {"size", 4}});
  held.apply(*parse_parts_update(trash_text(later, {"e_9"}), 1));
  EXPECT_EQ(held.assemble()->dump(), later.dump());

  // Emptied: the entries' parts go with them.
  Json emptied = later;
  emptied["trash"] = Json::array();
  held.apply(*parse_parts_update(trash_text(emptied, {}), 2));
  EXPECT_EQ(held.part_count(), 5u);
  EXPECT_EQ(held.assemble()->dump(), emptied.dump());

  // A trashed experiment this host never got is missing, not left out.
  DocumentParts fresh;
  fresh.apply(*parse_parts_update(trash_text(with_trash(), kAll), 3));
  EXPECT_FALSE(fresh.complete());
  auto gap = fresh.assemble();
  ASSERT_FALSE(gap);
  EXPECT_NE(gap.error().text.find("t_"), std::string::npos) << gap.error();
}

// The lab's templates as the page's store splits them: one part each, sent
// when it changed; the index lists them as refs.
TEST(DocumentParts, TemplatesAreKeptInPartsOfTheirOwn) {
  Json doc = whole_document();
  doc["templates"] = Json::parse(R"([{"id":"tpl_1","name":"板","code":"PLT","fields":[{"label":"体积","kind":"number"}]},
                                     {"name":"inline, no id","code":"X","fields":[]}])");
  auto sent_with = [&](const Json& d, bool template_part) {
    Json sent = Json::parse(parts_text(d, kAll));
    auto& first = sent["index"]["templates"][0];
    if (template_part) sent["parts"]["doc:tpl:\"tpl_1\""] = first;
    first = part_ref("doc:tpl:\"tpl_1\"");
    return sent.dump();
  };
  DocumentParts held;
  held.apply(*parse_parts_update(sent_with(doc, true), 0));
  ASSERT_TRUE(held.complete());
  EXPECT_EQ(held.assemble()->dump(), doc.dump());

  // A later save that does not send the template keeps the one held.
  Json later = doc;
  later["projects"][0]["name"] = "甲二";
  held.apply(*parse_parts_update(sent_with(later, false), 1));
  EXPECT_EQ(held.assemble()->dump(), later.dump());

  // A host that never got it is missing it, not leaving it out.
  DocumentParts fresh;
  fresh.apply(*parse_parts_update(sent_with(doc, false), 2));
  EXPECT_FALSE(fresh.complete());
  ASSERT_FALSE(fresh.assemble());
}

TEST(DocumentParts, RefusesTextsThatAreNotParts) {
  for (const char* text :
       {"", "[]", "{\"index\":{}}", "{\"index\":{\"projects\":[]}}", "{\"index\":{\"projects\":{}},\"parts\":{}}",
        "{\"index\":{\"projects\":[]},\"parts\":{\"k\":1}}"}) {
    EXPECT_FALSE(parse_parts_update(text, 0)) << text;
  }
  EXPECT_TRUE(parse_parts_update("{\"index\":{\"projects\":[]},\"parts\":{}}", 0));
}

// A save function that records the document each write got and can hold the first write.
struct Recorder {
  // Guards written and released, which the saving threads and the test thread share.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Json> written;
  bool hold_first = false;
  bool released = false;

  Result<SaveOutcome> save(const SaveRequest& r) {
    std::unique_lock lock(mutex);
    written.push_back(*request_document(r));
    changed.notify_all();
    if (hold_first && written.size() == 1) changed.wait(lock, [&] { return released; });
    return SaveOutcome{};
  }
  void wait_for_writes(std::size_t n) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return written.size() >= n; });
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};

// No document is set, since the parts passed to submit supply it.
SaveRequest request(const std::string& root = "/root-a") {
  SaveRequest r;
  r.root = root;
  r.writer = "w1";
  return r;
}

TEST(WorkspaceWritersParts, ASupersededSavesPartsAreStillAppliedAndOnlyItsWriteSkipped) {
  Recorder rec;
  rec.hold_first = true;
  WorkspaceWriters writers([&](const SaveRequest& r) { return rec.save(r); });
  auto first =
      std::async(std::launch::async, [&] { return writers.submit(request(), 1, update(whole_document(), kAll, 0)); });
  rec.wait_for_writes(1);
  // Two saves while the first is on the disk: one changes e_1, the next e_3 only.
  Json second = whole_document("second");
  auto r2 = std::async(std::launch::async, [&] { return writers.submit(request(), 2, update(second, {"e_1"}, 1)); });
  writers.wait_accepted("/root-a", 2);
  Json third = second;
  third["projects"][1]["experiments"][0]["title"] = "FACS 2";
  auto r3 = std::async(std::launch::async, [&] { return writers.submit(request(), 3, update(third, {"e_3"}, 2)); });
  writers.wait_accepted("/root-a", 3);
  ASSERT_EQ(r2.get()->state, SaveState::Superseded);
  rec.release();
  ASSERT_EQ(first.get()->state, SaveState::Written);
  ASSERT_EQ(r3.get()->state, SaveState::Written);
  ASSERT_EQ(rec.written.size(), 2u);
  EXPECT_EQ(rec.written[1].dump(), third.dump()) << "the skipped save's e_1 is in the newest document";
}

TEST(WorkspaceWritersParts, PartsArrivingBeforeTheSaveTheyBuildOnWaitForIt) {
  Recorder rec;
  WorkspaceWriters writers([&](const SaveRequest& r) { return rec.save(r); });
  Json second = whole_document("second");
  // Nothing fixes which of the two saves arrives first, and the checks below hold for both orders.
  // That is why the first save is only checked for success, not for its state.
  auto later = std::async(std::launch::async, [&] { return writers.submit(request(), 2, update(second, {"e_1"}, 1)); });
  auto first = writers.submit(request(), 1, update(whole_document(), kAll, 0));
  ASSERT_TRUE(first);
  auto r2 = later.get();
  ASSERT_TRUE(r2);
  EXPECT_EQ(r2->state, SaveState::Written);
  ASSERT_FALSE(rec.written.empty());
  EXPECT_EQ(rec.written.back().dump(), second.dump()) << "never the older document last";
}

TEST(WorkspaceWritersParts, PartsTheHostCannotCompleteAreAnsweredIncompleteUntilAWholeSend) {
  Recorder rec;
  // The short limit keeps the test from waiting long for save 4, which is never sent.
  WorkspaceWriters writers([&](const SaveRequest& r) { return rec.save(r); }, std::chrono::milliseconds(20));
  // The save they build on never comes (the host started afresh).
  auto lost = writers.submit(request(), 5, update(whole_document(), {"e_1"}, 4));
  // Incomplete is a state within a successful result, not an error.
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->state, SaveState::Incomplete);
  // The next save builds on that one and is told the same at once.
  auto next = writers.submit(request(), 6, update(whole_document(), {"e_2"}, 5));
  // Even with e_1 from save 5 and e_2 from this one, e_3 has never been sent.
  EXPECT_EQ(next->state, SaveState::Incomplete);
  // A partial save for another root holds nothing there either.
  EXPECT_EQ(writers.submit(request("/root-b"), 7, update(whole_document(), {}, 6))->state, SaveState::Incomplete);
  EXPECT_TRUE(rec.written.empty());

  ASSERT_EQ(writers.submit(request(), 8, update(whole_document(), kAll, 0))->state, SaveState::Written);
  ASSERT_EQ(writers.submit(request(), 9, update(whole_document("x"), {"e_1"}, 8))->state, SaveState::Written);
  EXPECT_EQ(rec.written.back().dump(), whole_document("x").dump());
  // A whole send older than what was laid down would take it back.
  EXPECT_EQ(writers.submit(request(), 3, update(whole_document(), kAll, 0))->state, SaveState::Superseded);
}

TEST(WorkspaceWritersParts, TheFileEqualsWhatTheWholeDocumentPathWrites) {
  TempDir by_parts, by_text;
  WorkspaceWriters writers;
  Json doc = whole_document("结果：阳性 \"quoted\"\n第二行");
  doc["projects"][0]["experiments"][0]["files"][0]["size"] = 5000000000LL;
  doc["projects"][0]["experiments"][0]["ratio"] = 0.125;
  auto ask = [&](const TempDir& dir) {
    SaveRequest r = request(dir.str());
    r.host = "bench-1";
    r.now_ms = kNow;
    return r;
  };
  ASSERT_TRUE(writers.submit(ask(by_parts), 1, update(doc, kAll, 0)));
  Json changed = doc;
  changed["projects"][1]["name"] = "乙 2";
  auto r2 = writers.submit(ask(by_parts), 2, update(changed, {}, 1));
  ASSERT_TRUE(r2);
  ASSERT_EQ(r2->state, SaveState::Written);

  SaveRequest whole = ask(by_text);
  ASSERT_TRUE(writers.submit(
      [&] {
        auto r = whole;
        r.document = doc.dump();
        return r;
      }(),
      1));
  whole.document = changed.dump();
  whole.known_generation = 1;
  ASSERT_TRUE(writers.submit(whole, 2));
  auto from_parts = read_workspace_whole(workspace_file(by_parts.path()));
  auto from_text = read_workspace_whole(workspace_file(by_text.path()));
  ASSERT_TRUE(from_parts && *from_parts && from_text && *from_text);
  EXPECT_EQ((**from_parts)["workspace"], (**from_text)["workspace"]);
  EXPECT_EQ((**from_parts)["counts"], (**from_text)["counts"]);
}

}  // namespace
}  // namespace pellum
