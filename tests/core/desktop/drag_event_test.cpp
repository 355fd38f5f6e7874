/*
 * Follows a file drag from the desktop's URI list to the call made in the page.
 * paths_from_uri_list picks out the local files, drag_event joins them with the phase and the
 * scaled pointer position into one JSON object, and drag_event_script wraps that object in a
 * guarded call. A list entry that cannot be used is left out without losing its neighbours,
 * whereas an event that cannot be written gives no script at all.
 */
#include "core/desktop/drag_event.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/base/uri_text.h"
#include "core/desktop/shell_commands.h"

namespace pellum {
namespace {

using Paths = std::vector<std::string>;

TEST(PathsFromUriList, KeepsLocalFilesInOrder) {
  struct Case {
    const char* what;
    std::string list;
    Paths paths;
  };
  // The length 22 is given because a plain C string would end at the first NUL: two entries of 10
  // characters, the written NUL and the literal's own terminator. A result is either a decoded
  // path or, where the bytes are not UTF-8, a file URI with those bytes escaped. An escaped slash
  // or NUL drops the entry, since decoding it would change which file the path names.
  const std::vector<Case> cases = {
      {"CRLF list with an escaped space", "file:///tmp/a%20b.png\r\nfile:///x\r\n", {"/tmp/a b.png", "/x"}},
      {"no final line end", "file:///tmp/one", {"/tmp/one"}},
      {"bare LF and a trailing NUL", std::string("file:///a\nfile:///b\n\0", 22), {"/a", "/b"}},
      {"comments and blank lines", "# dragged\r\n\r\nfile:///a\r\n  \r\n", {"/a"}},
      {"localhost and other spellings", "FILE:///A\r\nfile://localhost/b\r\nfile://LocalHost/c\r\nfile:/d",
       {"/A", "/b", "/c", "/d"}},
      {"escaped UTF-8 and raw UTF-8", "file:///%E6%95%B0%E6%8D%AE/%C2%B5g.csv\r\nfile:///数据/x", {"/数据/µg.csv", "/数据/x"}},
      {"escaped reserved characters", "file:///tmp/50%25%20%23%3F.tif", {"/tmp/50% #?.tif"}},
      // Given as their URI again, so that the host opens the real bytes.
      {"bytes that are not UTF-8", "file:///tmp/caf%E9.txt", {"file:///tmp/caf%E9.txt"}},
      {"a GBK name, raw and escaped", "file:///in/\xCA\xFD\xBE\xDD.csv\r\nfile:///in/%CA%FD%BE%DD.csv",
       {"file:///in/%CA%FD%BE%DD.csv", "file:///in/%CA%FD%BE%DD.csv"}},
      {"web addresses are not files", "https://example.org/a.png\r\nfile:///kept", {"/kept"}},
      {"file on another host", "file://labserver/share/a.png\r\nfile:///kept", {"/kept"}},
      {"no path after the host", "file://localhost", {}},
      {"relative", "file:a.png", {}},
      {"fragment", "file:///tmp/a#b.png", {}},
      {"bad escape", "file:///tmp/a%2.png\r\nfile:///tmp/%zz\r\nfile:///tmp/b%", {}},
      {"escaped separator", "file:///tmp/..%2Fetc%2Fpasswd", {}},
      {"escaped NUL", "file:///tmp/a.png%00.txt", {}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(paths_from_uri_list(c.list), c.paths) << c.what;
}

// The opener has to escape what the reader treats specially. The percent sign in "/x/100%/~y" must
// be written as %25, and a bare # would make the reader drop the entry as a fragment.
TEST(PathsFromUriList, ReadsBackWhatTheOpenerWrites) {
  for (const std::string path : {"/tmp/a b/c#1?.png", "/数据/样品 (2).tif", "/x/100%/~y"}) {
    const std::string list = file_uri(path) + "\r\n";
    EXPECT_EQ(paths_from_uri_list(list), Paths{path}) << path;
  }
}

TEST(DragEvent, ConvertsEachPhaseToThePagesForm) {
  const std::string list = "file:///tmp/a%20b.png\r\nfile:///x\r\n";
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    DragEventType type;
    // Given as x, y and scale, in that order.
    DragPointer pointer;
    Json expected;
  };
  // Coordinates are multiplied by the scale first and rounded afterwards: 10.6 at 1.25 is 13.25
  // and gives 13, while rounding first would give 11 and then 14. A NaN coordinate becomes 0, as
  // JSON has no NaN.
  const std::vector<Case> cases = {
      {"enter carries paths and position", DragEventType::Enter, {10, 20, 1},
       {{"type", "enter"}, {"paths", {"/tmp/a b.png", "/x"}}, {"position", {{"x", 10}, {"y", 20}}}}},
      {"over carries the position only", DragEventType::Over, {10, 20, 2},
       {{"type", "over"}, {"position", {{"x", 20}, {"y", 40}}}}},
      {"drop at 150 %", DragEventType::Drop, {400, 200, 1.5},
       {{"type", "drop"}, {"paths", {"/tmp/a b.png", "/x"}}, {"position", {{"x", 600}, {"y", 300}}}}},
      {"leave carries nothing", DragEventType::Leave, {10, 20, 2}, {{"type", "leave"}}},
      {"scale that is no positive number counts as 1", DragEventType::Over, {7, 9, 0},
       {{"type", "over"}, {"position", {{"x", 7}, {"y", 9}}}}},
      {"NaN scale and coordinate", DragEventType::Over, {nan, 9, nan},
       {{"type", "over"}, {"position", {{"x", 0}, {"y", 9}}}}},
      {"fractional positions round to whole pixels", DragEventType::Over, {10.4, 10.6, 1.25},
       {{"type", "over"}, {"position", {{"x", 13}, {"y", 13}}}}},
  };
  // The same list goes in for each phase, so the over and leave rows also show that it is ignored
  // there.
  for (const auto& c : cases) EXPECT_EQ(drag_event(c.type, list, c.pointer), c.expected) << c.what;

  // A drop without a local file still carries the paths key, with an empty array.
  const Json empty_drop = drag_event(DragEventType::Drop, "https://example.org/x.png\r\n", {1, 1, 1});
  EXPECT_EQ(empty_drop.at("paths"), Json::array());
}

TEST(DragEventScript, CarriesTheEventAsJson) {
  // The name decodes to quotes, a backslash, a closing script tag and U+2028. The slash in the tag
  // is left unescaped, because an escaped one would drop the entry.
  const Json event = drag_event(DragEventType::Drop,
                                "file:///tmp/%22q%22%5C%3C/script%3E%E2%80%A8.png\r\n", {3, 4, 1});
  auto script = drag_event_script(event);
  ASSERT_TRUE(script.has_value());
  const std::string head = "window.pellumHost && window.pellumHost.emitDragDrop(";
  ASSERT_TRUE(script->starts_with(head)) << *script;
  ASSERT_TRUE(script->ends_with(");")) << *script;
  // Cuts off the head and the final two characters, ");". What remains is parsed instead of
  // compared as text, so the way it is escaped does not matter.
  const std::string body = script->substr(head.size(), script->size() - head.size() - 2);
  EXPECT_EQ(Json::parse(body), event);
  EXPECT_EQ(event.at("paths").at(0), "/tmp/\"q\"\\</script>\u2028.png");

  // A byte that is not UTF-8 cannot be written as JSON, and an array is not an event; neither
  // gives a script.
  EXPECT_FALSE(drag_event_script(Json{{"type", "drop"}, {"paths", {"/tmp/\xFF"}}}).has_value());
  EXPECT_FALSE(drag_event_script(Json::array()).has_value());
}

}  // namespace
}  // namespace pellum
