/*
 * Sends a document in pieces through the dispatcher's commands and, for order and limits, works on
 * StagedTexts itself. A text is cut, its front pieces are staged under an id, and the last piece
 * travels with the command that names that id and the number staged, so staging has to come first.
 * Rig's writer keeps the joined document in saved, which lets a test tell a refused command from a
 * write. The keep test writes real history files instead and reads them back.
 */
#include "core/workspace/staged_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/bridge/dispatcher.h"
#include "core/workspace/workspace_commands.h"
#include "core/workspace/workspace_file.h"
#include "core/workspace/workspace_writer.h"
#include "support/call_now.h"
#include "support/fake_host.h"
#include "support/temp_dir.h"

namespace pellum {
namespace {
using testing::TempDir;

const std::string kFailure = "写入记录失败：分段未全部送达";

// A dispatcher with the workspace commands whose writer keeps the document it
// would write instead of writing it; tasks run on the calling thread.
struct Rig {
  TempDir profile;
  std::optional<Json> saved;
  testing::FakeHost host;
  // The lambda holds the address of this Rig, so a Rig must stay where it was built. saved stands
  // above writers and is therefore destroyed after it.
  WorkspaceWriters writers{[this](const SaveRequest& r) -> Result<SaveOutcome> {
    saved = *request_document(r);
    SaveOutcome outcome;
    outcome.generation = 1;
    outcome.saved_at_ms = 1;
    return outcome;
  }};
  Dispatcher dispatcher{host, [](std::function<void()> task) { task(); }};

  Rig() { register_workspace_commands(dispatcher, writers, profile.path() / "record-seen.json"); }

  Result<Json> call(const std::string& name, Json args) { return testing::call_now(dispatcher, name, std::move(args)); }

  // A failed ASSERT_TRUE returns from stage alone: the failure is recorded, but the calling test
  // runs on.
  void stage(const std::string& id, const std::string& piece) {
    ASSERT_TRUE(call("workspace_stage_text", {{"id", id}, {"text", piece}}));
  }

  // pieces counts the staged pieces without last, which comes on top of them.
  Result<Json> write(std::uint64_t seq, const std::string& staged, std::uint64_t pieces, const std::string& last) {
    return call("workspace_write_parts", {{"root", "/lab/data"},
                                          {"parts", last},
                                          {"writer", "w-test"},
                                          {"base", 0},
                                          {"seq", seq},
                                          {"keepPrevious", false},
                                          {"conflictFile", ""},
                                          {"after", 0},
                                          {"staged", staged},
                                          {"pieces", pieces}});
  }
};

// A whole document as parts text, and the same text in pieces of `size` bytes
// cut on character boundaries (the page never cuts inside a character).
const std::string kText =
    R"({"index":{"v":2,"projects":[{"$part":"doc:p:\"p_1\""}]},"parts":{"doc:p:\"p_1\"":{"id":"p_1","name":"甲课题","experiments":[{"$part":"doc:e:[\"p_1\",\"e_1\"]"}]},"doc:e:[\"p_1\",\"e_1\"]":{"id":"e_1","title":"蛋白印迹 WB","files":[]}}})";

// As the page sends it: the pieces staged first, and the last one, which goes
// with the command.
struct Sent {
  std::vector<std::string> pieces;
  std::string last;
};

// Cuts at size bytes, then moves the cut forward past UTF-8 continuation bytes, so a piece can be
// up to three bytes longer than size. With size 4, "甲课题" (three bytes a character) would be cut at
// 4, inside the second character; the cut moves on to 6 and gives "甲课" and "题". The text must not
// be empty, since the last piece is taken from the back of the list.
Sent cut(const std::string& text, std::size_t size) {
  Sent out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = std::min(text.size(), at + size);
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    out.pieces.push_back(text.substr(at, end - at));
    at = end;
  }
  out.last = out.pieces.back();
  out.pieces.pop_back();
  return out;
}

TEST(StagedSave, PiecesPutTogetherWriteTheWholeDocument) {
  // 1000 is longer than the text, so there the whole of it is the last piece: nothing is staged
  // and the command goes with an empty id and a count of 0.
  for (std::size_t size : {7u, 40u, 1000u}) {
    Rig rig;
    const auto [pieces, last] = cut(kText, size);
    for (const auto& piece : pieces) rig.stage("17", piece);
    auto reply = rig.write(17, pieces.empty() ? "" : "17", pieces.size(), last);
    ASSERT_TRUE(reply) << reply.error().text;
    EXPECT_EQ((*reply)["state"], "written");
    ASSERT_TRUE(rig.saved);
    EXPECT_EQ((*rig.saved)["projects"][0]["name"], "甲课题") << "pieces of " << size;
    EXPECT_EQ((*rig.saved)["projects"][0]["experiments"][0]["title"], "蛋白印迹 WB");
  }
}

// Anything short of every piece under the named id writes nothing.
TEST(StagedSave, MissingOrForeignPiecesWriteNothing) {
  const auto [pieces, last] = cut(kText, 40);
  ASSERT_GE(pieces.size(), 3u);
  struct Case {
    const char* name;
    std::function<void(Rig&)> stage;
    std::string id;
    // The full number in all three cases, so the refusal comes from what was staged and not from
    // what the command asks for.
    std::size_t count;
  };
  const std::vector<Case> cases = {
      {"one piece lost",
       [&](Rig& r) {
         for (std::size_t i = 1; i < pieces.size(); ++i) r.stage("5", pieces[i]);
       },
       "5", pieces.size()},
      {"nothing staged", [](Rig&) {}, "5", pieces.size()},
      {"another id's pieces",
       [&](Rig& r) {
         // The right number of pieces with the right content, so a check of the count alone would
         // let them through.
         for (const auto& p : pieces) r.stage("4", p);
       },
       "5", pieces.size()},
  };
  for (const auto& c : cases) {
    Rig rig;
    c.stage(rig);
    auto reply = rig.write(5, c.id, c.count, last);
    ASSERT_FALSE(reply) << c.name;
    EXPECT_EQ(reply.error().text, kFailure) << c.name;
    EXPECT_FALSE(rig.saved) << c.name;
  }
}

// The page posts its next text while an earlier text's command still waits for
// a worker: every command finds its own pieces.
TEST(StagedSave, TextsPostedBeforeEarlierOnesAreTakenStayApart) {
  Rig rig;
  const auto [pieces, last] = cut(kText, 40);
  for (const auto& piece : pieces) rig.stage("5", piece);
  rig.stage("6", pieces[0]);
  rig.stage("keep-7", "[1,");
  rig.stage("6", pieces[1]);
  auto reply = rig.write(5, "5", pieces.size(), last);
  ASSERT_TRUE(reply) << reply.error().text;
  ASSERT_TRUE(rig.saved);
  EXPECT_EQ((*rig.saved)["projects"][0]["name"], "甲课题");

  // The same on the store itself, where the joined text can be seen. The two pieces of 6 have one
  // of keep-7 between them and still join in the order they were added, with the last piece behind
  // them.
  StagedTexts staged;
  staged.add("6", "b1");
  staged.add("keep-7", "c1");
  staged.add("6", "b2");
  auto b = staged.take("6", 2, "!");
  auto c = staged.take("keep-7", 1, "");
  ASSERT_TRUE(b && c);
  EXPECT_EQ(*b, "b1b2!");
  EXPECT_EQ(*c, "c1");
}

// Pieces whose command never came do not pile up: past the most texts held,
// the oldest text goes.
TEST(StagedSave, TextsWithoutTheirCommandAreDroppedOldestFirst) {
  StagedTexts staged;
  for (std::size_t i = 0; i < StagedTexts::kMaxTexts; ++i) staged.add(std::to_string(i), "x");
  // One text more than kMaxTexts pushes out "0", the first added. The loop below then takes the
  // others one by one to show that no second text went with it.
  staged.add("newest", "y");
  EXPECT_FALSE(staged.take("0", 1, ""));
  for (std::size_t i = 1; i < StagedTexts::kMaxTexts; ++i) EXPECT_TRUE(staged.take(std::to_string(i), 1, "")) << i;
  auto newest = staged.take("newest", 1, "");
  ASSERT_TRUE(newest);
  EXPECT_EQ(*newest, "y");
}

TEST(StagedSave, PiecesAreTakenOnce) {
  Rig rig;
  const auto [pieces, last] = cut(kText, 60);
  for (const auto& piece : pieces) rig.stage("9", piece);
  ASSERT_TRUE(rig.write(9, "9", pieces.size(), last));
  // Without the reset the document of the first write would still be here and the last check would
  // fail.
  rig.saved.reset();
  auto again = rig.write(10, "9", pieces.size(), last);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text, kFailure);
  EXPECT_FALSE(rig.saved);
}

// The document kept as a generation before another replaces it comes the same
// way; anything short of every piece keeps nothing.
TEST(StagedKeep, PiecesPutTogetherKeepTheWholeDocument) {
  const std::string doc =
      R"({"v":2,"projects":[{"id":"p_1","name":"甲课题","experiments":[{"id":"e_1","title":"蛋白印迹 WB"}]}]})";
  const auto [pieces, last] = cut(doc, 16);
  ASSERT_GE(pieces.size(), 3u);
  struct Case {
    const char* name;
    std::size_t from;  // the first piece staged
    bool kept;
  };
  for (const Case c : {Case{"every piece", 0, true}, Case{"the first piece lost", 1, false}}) {
    Rig rig;
    testing::TempDir root;
    // The command below names pieces.size() in both cases, so starting at 1 leaves the count one
    // higher than what was staged.
    for (std::size_t i = c.from; i < pieces.size(); ++i) rig.stage("keep-3", pieces[i]);
    auto reply = rig.call("workspace_keep", {{"root", root.str()},
                                             {"doc", last},
                                             {"writer", "w-test"},
                                             {"base", 0},
                                             {"staged", "keep-3"},
                                             {"pieces", pieces.size()}});
    auto history = list_history(root.path());
    ASSERT_TRUE(history) << c.name;
    if (!c.kept) {
      ASSERT_FALSE(reply) << c.name;
      EXPECT_EQ(reply.error().text, "保存历史版本失败：分段未全部送达");
      EXPECT_TRUE(history->empty()) << c.name;
      continue;
    }
    ASSERT_TRUE(reply) << reply.error().text;
    ASSERT_EQ(history->size(), 1u);
    // The arguments say nothing about pinning: the command itself pins what it keeps.
    EXPECT_TRUE((*history)[0].pinned);
    auto read = read_generation(root.path(), (*history)[0].name);
    ASSERT_TRUE(read && *read);
    EXPECT_EQ((**read)["workspace"], Json::parse(doc));
  }
}

TEST(StagedSave, TooMuchTextDropsItAll) {
  StagedTexts staged(12);
  staged.add("1", std::string(8, 'x'));
  staged.add("1", std::string(8, 'y'));
  // 8 + 8 = 16 passes the limit of 12, which drops the text. This piece would fit alone but must
  // not start the id anew: a take with a count of 1 would then succeed with just the tail of a
  // document. The count of 3 covers the case that all of it was held.
  staged.add("1", "z");
  EXPECT_FALSE(staged.take("1", 1, ""));
  EXPECT_FALSE(staged.take("1", 3, ""));
  staged.add("2", "ab");
  auto text = staged.take("2", 1, "c");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "abc");
}

}  // namespace
}  // namespace pellum
