/*
 * Checks how a failure is classified, worded and passed on. System error numbers become kinds,
 * kinds become names and are read back, and a cause keeps its kind when a Result wraps it with a
 * lead. The first three tests work on plain values. The last one sends real commands through a
 * Dispatcher and reads the kind and text back from the JSON reply, so it depends on the mappings
 * the earlier ones pin down.
 */
#include "core/base/failure.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <string>

#include "core/base/os_error.h"
#include "core/base/result.h"
#include "core/bridge/bridge_message.h"
#include "core/bridge/dispatcher.h"
#include "core/program_state.h"
#include "support/fake_host.h"
#include "support/temp_dir.h"

namespace pellum {
namespace {

using testing::FakeHost;
using testing::TempDir;

// The table fixes the choices that are easy to get wrong: EINVAL stays the general failed while
// ENAMETOOLONG is invalid, and ENOTDIR counts as not_found just like ENOENT.
TEST(FailureKind, OfTheSystemsErrorNumbers) {
  const struct {
    int error;
    FailureKind kind;
  } cases[] = {
      {ENOSPC, FailureKind::no_space},     {EDQUOT, FailureKind::no_space},  {ENOENT, FailureKind::not_found},
      {ENOTDIR, FailureKind::not_found},   {EACCES, FailureKind::denied},    {EPERM, FailureKind::denied},
      {EROFS, FailureKind::denied},        {EEXIST, FailureKind::exists},    {ENOTEMPTY, FailureKind::exists},
      {EBUSY, FailureKind::busy},          {EAGAIN, FailureKind::busy},      {ECANCELED, FailureKind::cancelled},
      {ENAMETOOLONG, FailureKind::invalid}, {EIO, FailureKind::failed},      {EINVAL, FailureKind::failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(os_error_text(c.error));
    EXPECT_EQ(os_failure_kind(c.error), c.kind);
    // An error_code of the generic category holds the same errno value, so both overloads must
    // agree on it.
    EXPECT_EQ(os_failure_kind(std::error_code(c.error, std::generic_category())), c.kind);
    // The lead is joined to the system's text as it stands, with no separator added, so a lead has
    // to bring its own colon.
    EXPECT_EQ(os_failure(c.error, "写入文件失败："), (Failure{c.kind, "写入文件失败：" + os_error_text(c.error)}));
  }
  // A library's own error code is no error number, whatever its value.
  const std::error_code library(static_cast<int>(std::future_errc::broken_promise), std::future_category());
  EXPECT_EQ(os_failure(library), (Failure{FailureKind::failed, library.message()}));
}

TEST(FailureKind, NamesAreStableAndReadBack) {
  // The page tests these names; a kind renamed here breaks it.
  const struct {
    FailureKind kind;
    const char* name;
  } cases[] = {
      {FailureKind::failed, "failed"},       {FailureKind::cancelled, "cancelled"}, {FailureKind::conflict, "conflict"},
      {FailureKind::not_found, "not_found"}, {FailureKind::no_space, "no_space"},   {FailureKind::exists, "exists"},
      {FailureKind::denied, "denied"},       {FailureKind::invalid, "invalid"},     {FailureKind::busy, "busy"},
      {FailureKind::unavailable, "unavailable"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_kind_name(c.kind), c.name);
    EXPECT_EQ(failure_kind_named(c.name), c.kind);
  }
  // The lookup is exact, case included, and an unknown name gives nullopt instead of falling back
  // to failed.
  EXPECT_EQ(failure_kind_named("Cancelled"), std::nullopt);
  EXPECT_EQ(failure_kind_named(""), std::nullopt);
}

// Goes from Result<int> to Result<void>, because a Failure does not depend on the value type it
// travelled in. Only the text grows at the front; the kind is taken over from the cause, and a
// text given without one gets failed.
TEST(FailureKind, PassedOnWithALeadItKeepsItsKind) {
  const Result<int> cause = fail(FailureKind::no_space, "No space left on device (os error 28)");
  const Result<void> behind = fail("写入记录失败：", cause.error());
  EXPECT_EQ(behind.error(), (Failure{FailureKind::no_space, "写入记录失败：No space left on device (os error 28)"}));
  const Result<void> as_is = fail(cause.error());
  EXPECT_EQ(as_is.error(), cause.error());
  EXPECT_EQ(Result<void>(fail("复制失败")).error().kind, FailureKind::failed);
}

// Real commands on real files: the kind the failure has where it starts is the
// one the page gets.
TEST(FailureKind, ReachesTheReplyFromWhereTheFailureStarts) {
  TempDir dir;
  const std::string file = dir.write("file.txt", "x");
  FakeHost host;
  ProgramState state;
  // The work is run at once on the calling thread instead of being handed to a worker.
  Dispatcher dispatcher{host, [](std::function<void()> work) { work(); }};
  // Has to come before the calls: an unregistered command is answered with invalid, as the last
  // case shows, so the not_found cases would break without it.
  register_all_commands(dispatcher, state);
  // The cases pair up a well-formed request for something absent with a malformed one. The first
  // uses a regular file as a parent folder, for which POSIX reports ENOTDIR, hence not_found.
  const struct {
    const char* what;
    const char* command;
    Json args;
    FailureKind kind;
  } cases[] = {
      {"a folder under a file", "write_text", {{"root", file + "/sub"}, {"name", "a.txt"}, {"content", ""}},
       FailureKind::not_found},
      {"a name outside the root", "write_text", {{"root", dir.str()}, {"name", "../a.txt"}, {"content", ""}},
       FailureKind::invalid},
      {"a kept generation that is not there", "workspace_generation",
       {{"root", dir.str()}, {"name", "workspace-20261113-140509-123Z.json"}}, FailureKind::not_found},
      {"a generation's name of another form", "workspace_generation", {{"root", dir.str()}, {"name", "../x.json"}},
       FailureKind::invalid},
      {"a missing argument", "write_text", {{"root", dir.str()}}, FailureKind::invalid},
      {"an unknown command", "no_such_command", Json::object(), FailureKind::invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new promise for each case, since set_value throws when it is called a second time.
    std::promise<Result<Json>> answered;
    dispatcher.call(c.command, c.args, [&](Result<Json> r) { answered.set_value(std::move(r)); });
    // Blocks until the callback has run, so a command that never answers hangs here instead of
    // failing an expectation.
    const Result<Json> reply = answered.get_future().get();
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().kind, c.kind) << reply.error().text;
    const Json shown = Json::parse(reply_text(reply));
    EXPECT_EQ(shown["error"], reply.error().text);
    EXPECT_EQ(shown["kind"], failure_kind_name(c.kind));
  }
}

}  // namespace
}  // namespace pellum
