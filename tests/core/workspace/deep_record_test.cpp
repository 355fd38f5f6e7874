// Records nested past what the program reads, as the page meets them through
// its commands: the record file, its generations and the page's own saves
// (whole or in parts). Each is refused with a text that says why, and nothing
// on disk changes; a document at the limit is written and reads back.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/bridge/dispatcher.h"
#include "core/workspace/workspace_commands.h"
#include "core/workspace/workspace_file.h"
#include "core/workspace/workspace_writer.h"
#include "support/call_now.h"
#include "support/deep_json.h"
#include "support/fake_host.h"
#include "support/temp_dir.h"

namespace pellum {
namespace {
namespace fs = std::filesystem;
using testing::nested_arrays;
using testing::nested_objects;
using testing::read_all;
using testing::TempDir;

constexpr const char* kGeneration = "workspace-20261113-140509-123Z.json";

// The workspace commands over a real writer; tasks run on the calling thread.
struct Rig {
  TempDir dir;
  testing::FakeHost host;
  WorkspaceWriters writers;
  Dispatcher dispatcher{host, [](std::function<void()> task) { task(); }};

  Rig() { register_workspace_commands(dispatcher, writers, dir.path() / "profile" / "record-seen.json"); }

  Result<Json> call(const std::string& name, Json args) { return testing::call_now(dispatcher, name, std::move(args)); }
  Json root() const { return dir.str(); }

  Result<Json> write(const std::string& doc, std::uint64_t seq) {
    return call("workspace_write", {{"root", root()}, {"doc", doc}, {"writer", "w-this"}, {"base", 0}, {"seq", seq},
                                    {"keepPrevious", false}, {"conflictFile", ""}});
  }
  Result<Json> write_parts(const std::string& parts, std::uint64_t seq) {
    return call("workspace_write_parts", {{"root", root()}, {"parts", parts}, {"writer", "w-this"}, {"base", 0},
                                          {"seq", seq}, {"keepPrevious", false}, {"conflictFile", ""}, {"after", 0},
                                          {"staged", ""}, {"pieces", 0}});
  }
};

// A document holding `inner` beside its (empty) project list.
std::string document_with(const std::string& inner) { return R"({"v":2,"projects":[],"deep":)" + inner + "}"; }

// A record file as another installation writes it: the header, then the document.
std::string record_with(const std::string& document) {
  return R"({"format":1,"writer":"w-other","host":"h","generation":3,"savedAt":5,)"
         R"("counts":{"projects":0,"experiments":0,"files":0},"workspace":)" +
         document + "}";
}

// One project part holding one experiment part that holds `inner`.
std::string parts_with(const std::string& inner) {
  return R"({"index":{"v":2,"projects":[{"$part":"P"}]},"parts":{)"
         R"("P":{"id":"p","experiments":[{"$part":"E"}]},"E":{"id":"e","deep":)" +
         inner + "}}}";
}

TEST(DeepRecord, TheRecordAndItsGenerationsNestedPastTheLimitAreRefusedAsTheyAreRead) {
  struct Case {
    std::string name;
    std::string document;
    std::string error;  // empty: read
  };
  // The document is level 2 of the record, so 63 more levels fit.
  const std::vector<Case> cases = {
      {"200,000 arrays (a 400 KB file)", document_with(nested_arrays(200000)),
       "不是有效的工作区记录：数组和对象嵌套超过 65 层"},
      {"200,000 objects", document_with(nested_objects(200000)), "不是有效的工作区记录：数组和对象嵌套超过 65 层"},
      {"one level past the limit", document_with(nested_arrays(64)), "不是有效的工作区记录：数组和对象嵌套超过 65 层"},
      {"at the limit", document_with(nested_arrays(63)), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    const std::string text = record_with(c.document);
    const std::string file = rig.dir.write(".pellum-lab/workspace.json", text);
    const std::string generation = rig.dir.write(".pellum-lab/history/" + std::string(kGeneration), text);

    // The header comes before the document: the start still learns who wrote it.
    auto info = rig.call("workspace_info", {{"root", rig.root()}});
    ASSERT_TRUE(info) << info.error().text;
    EXPECT_EQ((*info)["writer"], "w-other");

    const Result<Json> reads[] = {rig.call("workspace_read", {{"root", rig.root()}}),
                                  rig.call("workspace_generation", {{"root", rig.root()}, {"name", kGeneration}})};
    for (const auto& read : reads) {
      if (c.error.empty()) {
        ASSERT_TRUE(read) << read.error().text;
        EXPECT_EQ((*read)["workspace"].dump(), Json::parse(c.document).dump());
      } else {
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().text, "读取记录失败：" + c.error);
      }
    }
    EXPECT_EQ(read_all(file), text);
    EXPECT_EQ(read_all(generation), text);
  }
}

TEST(DeepRecord, SavesOfADocumentNestedPastTheLimitFailAndWriteNothing) {
  const std::string past = "数组和对象嵌套超过 64 层";
  struct Case {
    std::string name;
    std::function<Result<Json>(Rig&)> save;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a whole document of 200,000 levels", [](Rig& r) { return r.write(document_with(nested_arrays(200000)), 2); },
       "写入记录失败：不是有效的工作区文档：" + past},
      {"a whole document one level past", [](Rig& r) { return r.write(document_with(nested_objects(64)), 2); },
       "写入记录失败：不是有效的工作区文档：" + past},
      {"parts of 200,000 levels", [](Rig& r) { return r.write_parts(parts_with(nested_arrays(200000)), 2); },
       "写入记录失败：不是有效的工作区文档：数组和对象嵌套超过 65 层"},
      // Each part fits its text; the experiment sits two levels deeper in the document.
      {"parts that add up to one level past", [](Rig& r) { return r.write_parts(parts_with(nested_arrays(60)), 2); },
       "写入记录失败：不是有效的工作区文档：" + past},
      {"a document set aside", [](Rig& r) {
         return r.call("workspace_keep", {{"root", r.root()}, {"doc", document_with(nested_arrays(200000))},
                                          {"writer", "w-this"}, {"base", 1}, {"staged", ""}, {"pieces", 0}});
       },
       "保存历史版本失败：不是有效的工作区文档：" + past},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    ASSERT_TRUE(rig.write(document_with("[]"), 1));
    const std::string before = read_all(workspace_file(rig.dir.path()));
    auto saved = c.save(rig);
    ASSERT_FALSE(saved) << saved->dump();
    EXPECT_EQ(saved.error().text, c.error);
    EXPECT_EQ(read_all(workspace_file(rig.dir.path())), before);
    EXPECT_FALSE(fs::exists(history_folder(rig.dir.path())));
  }
}

TEST(DeepRecord, ADocumentAtTheLimitIsWrittenAndReadsBack) {
  struct Case {
    std::string name;
    std::function<Result<Json>(Rig&)> save;
    std::string document;
  };
  const std::vector<Case> cases = {
      {"whole", [](Rig& r) { return r.write(document_with(nested_arrays(63)), 1); }, document_with(nested_arrays(63))},
      {"in parts", [](Rig& r) { return r.write_parts(parts_with(nested_arrays(59)), 1); },
       R"({"v":2,"projects":[{"id":"p","experiments":[{"id":"e","deep":)" + nested_arrays(59) + "}]}]}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    auto saved = c.save(rig);
    ASSERT_TRUE(saved) << saved.error().text;
    EXPECT_EQ((*saved)["state"], "written");
    auto read = rig.call("workspace_read", {{"root", rig.root()}});
    ASSERT_TRUE(read) << read.error().text;
    EXPECT_EQ((*read)["workspace"].dump(), Json::parse(c.document).dump());
  }
}

}  // namespace
}  // namespace pellum
