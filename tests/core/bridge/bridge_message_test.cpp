/*
 * Covers the way of a page's call from JSON text to command arguments, and of a result back to
 * reply text. Reading a message separates the command from its arguments, refuses nesting past a
 * limit with an error naming the command and, where known, the argument, and merges in texts sent
 * beside the JSON. One test carries a message on through the dispatcher to show which arguments a
 * command receives. The last one fixes the exact JSON of replies.
 */
#include "core/bridge/bridge_message.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "core/base/os_error.h"
#include "core/bridge/dispatcher.h"
#include "support/deep_json.h"
#include "support/fake_host.h"

namespace pellum {
namespace {

using testing::nested_arrays;
using testing::nested_objects;

TEST(BridgeMessage, RefusesArgumentsNestedPastTheLimitWithoutBuildingThem) {
  struct Case {
    std::string name;
    std::string text;
    std::string error;  // empty: accepted
  };
  const std::string deep = nested_arrays(100000);
  // The argument object counts as the first level and the message around it does not: 63 arrays
  // inside it make 64 and pass, 64 make 65 and fail. The second case puts the command after the
  // deep part, so reading must go on past the limit to name it. The key is named only when the
  // depth lies under a member of the arguments.
  const std::vector<Case> cases = {
      {"100,000 levels under a declared key",
       R"({"command":"export_pdf","args":{"defaultName":"a.pdf","blocks":)" + deep + "}}",
       "invalid args `blocks` for command `export_pdf`: nested deeper than 64 levels"},
      {"command named after the arguments",
       R"({"args":{"blocks":)" + deep + R"(},"command":"export_pdf"})",
       "invalid args `blocks` for command `export_pdf`: nested deeper than 64 levels"},
      {"argument object itself an array",
       R"({"command":"default_root","args":)" + nested_arrays(70) + "}",
       "invalid args for command `default_root`: nested deeper than 64 levels"},
      {"deep member beside the arguments",
       R"({"command":"default_root","args":{},"extra":)" + nested_arrays(70) + "}",
       "invalid args for command `default_root`: nested deeper than 64 levels"},
      {"63 levels inside the argument object",
       R"({"command":"read_text","args":{"path":"/x","n":)" + nested_arrays(63) + "}}", ""},
      {"64 levels inside the argument object",
       R"({"command":"read_text","args":{"path":"/x","n":)" + nested_arrays(64) + "}}",
       "invalid args `n` for command `read_text`: nested deeper than 64 levels"},
      {"not JSON", "{\"command\":", "invalid message"},
      {"no command", R"({"args":{}})", "invalid message"},
      {"command not a text", R"({"command":7})", "invalid message"},
      {"not an object", R"(["read_text"])", "invalid message"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto message = read_bridge_message(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(message.has_value()) << message.error().text;
    } else {
      ASSERT_FALSE(message.has_value());
      EXPECT_EQ(message.error().text, c.error);
    }
  }
}

TEST(BridgeMessage, DeepObjectsCountLikeArrays) {
  const std::string deep = nested_objects(5000);
  // The objects sit inside an array, so both kinds of nesting add to one depth, and the error
  // still names the outermost key.
  auto message = read_bridge_message(R"({"command":"export_pdf","args":{"blocks":[)" + deep + "]}}");
  ASSERT_FALSE(message.has_value());
  EXPECT_EQ(message.error().text, "invalid args `blocks` for command `export_pdf`: nested deeper than 64 levels");
}

TEST(BridgeMessage, KeepsTheArgumentsAsSent) {
  auto message = read_bridge_message(R"({"command":"read_text","args":{"path":"/a","deep":)" + nested_arrays(60) + "}}");
  ASSERT_TRUE(message.has_value()) << message.error().text;
  EXPECT_EQ(message->command, "read_text");
  // Comparing the dump also checks key order: path stays before deep, as it was sent.
  EXPECT_EQ(message->args.dump(), R"({"path":"/a","deep":)" + nested_arrays(60) + "}");

  // Missing and null arguments both become an empty object, so what follows can treat the
  // arguments as an object either way.
  for (const char* text : {R"({"command":"pick_files"})", R"({"command":"pick_files","args":null})"}) {
    auto bare = read_bridge_message(text);
    ASSERT_TRUE(bare.has_value());
    EXPECT_EQ(bare->args, Json::object()) << text;
  }
}

TEST(BridgeMessage, BoundedReadingReportsWhereTheLimitWasPassed) {
  // Counted with the limit of 4: outer object 1, array under a 2, object in it 3, array under b 4,
  // and the innermost array 5, which is one too many.
  auto reading = read_json_bounded(R"({"a":[{"b":[[1]]}],"c":2})", 4);
  ASSERT_TRUE(reading.too_deep);
  // One entry for each level open when the limit was passed: the current key for an object, an
  // empty text for an array.
  EXPECT_EQ(reading.deep_at, (std::vector<std::string>{"a", "", "b", ""}));
  // The rest of the document is still read.
  EXPECT_EQ(reading.value["c"], 2);

  // The same shape with one array fewer reaches level 4 exactly, so the limit itself is still
  // allowed.
  auto fits = read_json_bounded(R"({"a":[{"b":[1]}]})", 4);
  EXPECT_FALSE(fits.too_deep);
  EXPECT_EQ(fits.value.dump(), R"({"a":[{"b":[1]}]})");
  EXPECT_TRUE(read_json_bounded("[1,", 4).value.is_discarded());
}

TEST(BridgeMessage, TheDispatcherGetsOnlyTheDeclaredArguments) {
  testing::FakeHost host;
  // The runner does the work at once on this thread, so the reply is already set when call
  // returns.
  Dispatcher dispatcher(host, [](std::function<void()> work) { work(); });
  std::optional<Json> seen;
  dispatcher.add(Command{.name = "probe",
                         .args = {{"a"}, {.key = "list", .type = ArgType::TextList}},
                         .runs_on = RunsOn::Task,
                         .run = [&](const Json& args, HostServices&) -> Result<Json> {
                           seen = args;
                           return Json(nullptr);
                         }});
  auto message = read_bridge_message(R"({"command":"probe","args":{"ignored":)" + nested_arrays(50) +
                                     R"(,"list":["x","y"],"a":"t"}})");
  ASSERT_TRUE(message.has_value());
  std::optional<Result<Json>> reply;
  dispatcher.call(message->command, std::move(message->args), [&](Result<Json> r) { reply = std::move(r); });
  ASSERT_TRUE(reply.has_value() && reply->has_value());
  // The undeclared "ignored" is dropped although its nesting is within the limit. The expected
  // value has a before list, the order of the declaration, while the message sent list first.
  EXPECT_EQ(seen, (Json{{"a", "t"}, {"list", {"x", "y"}}}));
}

TEST(BridgeMessage, TextsBesideTheMessageBecomeTextArguments) {
  // 3 MiB of text travels outside the JSON and must arrive unchanged as an ordinary text argument.
  const std::string document(3 << 20, 'd');
  auto message = read_bridge_message(R"({"command":"workspace_write","args":{"root":"/r"}})", {{"doc", document}});
  ASSERT_TRUE(message.has_value()) << message.error().text;
  EXPECT_EQ(message->args.at("root"), "/r");
  EXPECT_EQ(message->args.at("doc").get<std::string>(), document);

  // No arguments at all still takes texts.
  auto bare = read_bridge_message(R"({"command":"workspace_write"})", {{"doc", "x"}});
  ASSERT_TRUE(bare.has_value()) << bare.error().text;
  EXPECT_EQ(bare->args, (Json{{"doc", "x"}}));

  struct Case {
    const char* name;
    std::string text;
    std::vector<BridgeText> texts;
    std::string error;
  };
  const std::string w = "invalid args for command `workspace_write`: ";
  // A text never overrides an argument or another text; the clash is an error instead. The limit
  // counts texts and not their size: nine empty ones are refused. In the last case the message has
  // no command to name, so its own error is reported rather than one about the texts.
  const std::vector<Case> cases = {
      {"text named like an argument", R"({"command":"workspace_write","args":{"doc":"old"}})", {{"doc", "new"}},
       w + "`doc` given twice"},
      {"same text twice", R"({"command":"workspace_write","args":{}})", {{"doc", "a"}, {"doc", "b"}},
       w + "`doc` given twice"},
      {"text without a name", R"({"command":"workspace_write","args":{}})", {{"", "a"}}, w + "a text without a name"},
      {"arguments not an object", R"({"command":"workspace_write","args":[1]})", {{"doc", "a"}},
       w + "texts need an argument object"},
      {"too many texts", R"({"command":"workspace_write","args":{}})",
       {{"a", ""}, {"b", ""}, {"c", ""}, {"d", ""}, {"e", ""}, {"f", ""}, {"g", ""}, {"h", ""}, {"i", ""}},
       w + "more than 8 texts"},
      {"a broken message stays broken", R"({"args":{}})", {{"doc", "a"}}, "invalid message"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = read_bridge_message(c.text, c.texts);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text, c.error);
    EXPECT_EQ(refused.error().kind, FailureKind::invalid);
  }
}

TEST(ReplyText, ValueOrErrorAndInvalidTextReplaced) {
  // The expected texts are exact, so member order counts as well. A failure made without a kind is
  // sent as "failed", while one made from ENOSPC gets "no_space". That case needs the R"x(
  // delimiter, because its text contains a closing bracket followed by a quote, which would end a
  // plain raw string. The stray byte FF comes out as U+FFFD, so the reply stays valid UTF-8.
  const struct {
    const char* name;
    Result<Json> result;
    const char* text;
  } cases[] = {
      {"value", Json{{"n", 1}}, R"({"ok":true,"value":{"n":1}})"},
      {"null value", Json(), R"({"ok":true,"value":null})"},
      {"failure", fail("复制失败"), R"({"ok":false,"error":"复制失败","kind":"failed"})"},
      {"failure of a kind", fail(FailureKind::cancelled, "归档已取消"),
       R"({"ok":false,"error":"归档已取消","kind":"cancelled"})"},
      {"failure from an error number", fail(os_failure(ENOSPC, "写入文件失败：")),
       R"x({"ok":false,"error":"写入文件失败：No space left on device (os error 28)","kind":"no_space"})x"},
      {"invalid UTF-8 in a value", Json("a\xff"), "{\"ok\":true,\"value\":\"a\xEF\xBF\xBD\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(reply_text(c.result), c.text) << c.name;
}

}  // namespace
}  // namespace pellum
