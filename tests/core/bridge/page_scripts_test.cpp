// The calls the host evaluates in the page: one guarded call of a method of the
// page's entry object, its argument written as JSON.
#include "core/bridge/page_scripts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace pellum {
namespace {

// One row of the table: a method, its argument, and the exact script that must come out. An empty
// script means page_call has to refuse the pair.
struct Call {
  const char* what;
  PageMethod method;
  // A C string becomes a JSON string here and nullptr becomes JSON null, which stands for no
  // argument: flush is then written with empty parentheses, while download refuses it.
  Json argument;
  std::optional<std::string> script;
};

// The chained && makes the script do nothing when the page object or the method is absent, where a
// bare call would throw. Menu and notice take a text, flush takes nothing, and the others shown
// take an object.
TEST(PageCall, EachMethodIsCalledGuardedWithItsArgumentAsJson) {
  // Scripts are compared as whole text, so key order counts: "state" stays before "received",
  // which a Json type that sorts its keys would swap. In the row with the line break, the raw
  // literal supplies a backslash and an n as two characters, while the ordinary literal after it
  // supplies U+2028 itself, since that character is expected unescaped.
  const std::vector<Call> calls = {
      {"menu item", PageMethod::Menu, "new-project",
       R"(window.pellumPage && window.pellumPage.menu && window.pellumPage.menu("new-project");)"},
      {"update event", PageMethod::Update, Json{{"state", "progress"}, {"received", 5}, {"total", 10}},
       R"(window.pellumPage && window.pellumPage.update && window.pellumPage.update({"state":"progress","received":5,"total":10});)"},
      {"flush", PageMethod::Flush, nullptr,
       R"(window.pellumPage && window.pellumPage.flush && window.pellumPage.flush();)"},
      {"job progress", PageMethod::Job, Json{{"job", "j_1"}, {"state", "progress"}, {"done", 1}, {"total", 2}},
       R"(window.pellumPage && window.pellumPage.job && window.pellumPage.job({"job":"j_1","state":"progress","done":1,"total":2});)"},
      {"archive progress", PageMethod::Archive, Json{{"task", "copy"}, {"current", "a.txt"}},
       R"(window.pellumPage && window.pellumPage.archive && window.pellumPage.archive({"task":"copy","current":"a.txt"});)"},
      {"download outcome", PageMethod::Download, Json{{"ok", true}, {"path", "/tmp/实验/a.csv"}},
       R"(window.pellumPage && window.pellumPage.download && window.pellumPage.download({"ok":true,"path":"/tmp/实验/a.csv"});)"},
      {"notice", PageMethod::Notice, "无法在浏览器中打开 https://x.example：no browser",
       R"(window.pellumPage && window.pellumPage.notice && window.pellumPage.notice("无法在浏览器中打开 https://x.example：no browser");)"},
      {"a notice that is not a text", PageMethod::Notice, Json::object(), std::nullopt},
      // Outside text stays inside its string literal, whatever it holds.
      {"quotes, a closing tag and a line break", PageMethod::Update,
       Json{{"state", "error"}, {"message", "更新失败：</script>\"');alert(1)//\n\u2028"}},
       "window.pellumPage && window.pellumPage.update && window.pellumPage.update("
       R"({"state":"error","message":"更新失败：</script>\"');alert(1)//\n)"
       "\u2028\"});"},
      {"a menu id that tries to end the call", PageMethod::Menu, "x\");location.reload();(\"",
       R"(window.pellumPage && window.pellumPage.menu && window.pellumPage.menu("x\");location.reload();(\"");)"},
      // A call that cannot be written is not made.
      {"text that is not UTF-8", PageMethod::Archive, Json{{"current", std::string("\xff")}}, std::nullopt},
      {"menu id that is not UTF-8", PageMethod::Menu, std::string("a\xc3"), std::nullopt},
      {"an event that is not an object", PageMethod::Update, Json::array({1}), std::nullopt},
      {"a menu id that is not a string", PageMethod::Menu, 3, std::nullopt},
      {"an argument to flush", PageMethod::Flush, Json::object(), std::nullopt},
      {"no event", PageMethod::Download, nullptr, std::nullopt},
  };
  for (const auto& c : calls) EXPECT_EQ(page_call(c.method, c.argument), c.script) << c.what;
}

TEST(PageCall, AnAwaitedCallWaitsForWhatTheMethodReturnsThenAnswersTrue) {
  EXPECT_EQ(awaited_page_call(PageMethod::Flush),
            "await (window.pellumPage && window.pellumPage.flush && window.pellumPage.flush()); return true;");
  // Flush takes no argument in this form either, so a text gives no script.
  EXPECT_FALSE(awaited_page_call(PageMethod::Flush, "now"));
}

}  // namespace
}  // namespace pellum
