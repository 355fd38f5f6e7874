#include "core/bridge/dispatcher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "core/program_state.h"
#include "support/call_now.h"
#include "support/fake_host.h"
#include "support/temp_dir.h"

namespace pellum {
namespace {

using testing::FakeHost;
using testing::TempDir;

struct Call {
  std::optional<Result<Json>> reply;
};

using testing::call_now;

// Gives each test the full set of program commands with a fresh host and state. The dispatcher is
// declared last because it is built with the host; being last, it is also destroyed first.
class Commands : public ::testing::Test {
 protected:
  FakeHost host;
  ProgramState state;
  Dispatcher dispatcher{host, [](std::function<void()> work) { work(); }};
  void SetUp() override { register_all_commands(dispatcher, state); }
};

TEST_F(Commands, ArgumentFailuresNameTheKeyAndTheCommand) {
  TempDir dir;
  const auto file = dir.write("in/a.png", "a");
  // A complete, valid call; each case below spoils one key of a copy. "Lab" does not exist yet,
  // which lets the test see whether a refused call touched the disk.
  const Json base = {{"root", dir.str() + "/Lab"}, {"projectCode", "P"}, {"tplCode", "WB"},
                     {"date", "20261113"},          {"startSeq", 1},      {"paths", {file}}};
  struct Case {
    std::string key;
    Json value;  // null: remove the key
    std::string expected;
  };
  const std::string prefix = "invalid args `";
  // The start number must be a whole number from 0 to 4294967295. 4294967296 is one above that and
  // is refused rather than wrapped to 0, and the text "3" is not converted. For a list, the error
  // describes the wrong element, not the list.
  const Case cases[] = {
      {"startSeq", nullptr,
       "invalid args `startSeq` for command `copy_into_archive`: command copy_into_archive missing required key startSeq"},
      {"startSeq", -1, "invalid args `startSeq` for command `copy_into_archive`: invalid value: integer `-1`, expected u32"},
      {"startSeq", 1.5,
       "invalid args `startSeq` for command `copy_into_archive`: invalid value: floating point `1.5`, expected u32"},
      {"startSeq", 4294967296ll,
       "invalid args `startSeq` for command `copy_into_archive`: invalid value: integer `4294967296`, expected u32"},
      {"startSeq", "3", "invalid args `startSeq` for command `copy_into_archive`: invalid type: string \"3\", expected u32"},
      {"paths", file, "invalid args `paths` for command `copy_into_archive`: invalid type: string \"" + file +
                          "\", expected a sequence"},
      {"paths", Json::array({file, 3}),
       "invalid args `paths` for command `copy_into_archive`: invalid type: integer `3`, expected a string"},
      {"root", nullptr,
       "invalid args `root` for command `copy_into_archive`: command copy_into_archive missing required key root"},
  };
  for (const auto& c : cases) {
    Json args = base;
    // A null value stands for leaving the key out, so these cases test a missing key and not one
    // sent as null.
    if (c.value.is_null()) args.erase(c.key);
    else args[c.key] = c.value;
    const auto reply = call_now(dispatcher, "copy_into_archive", args);
    ASSERT_FALSE(reply) << c.key;
    EXPECT_EQ(reply.error().text, c.expected);
    EXPECT_EQ(reply.error().kind, FailureKind::invalid);
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "Lab")) << "a refused call must copy nothing";

  // Keys are checked in table order: the first bad one is reported.
  const auto both_bad = call_now(dispatcher, "copy_into_archive", Json{{"paths", "x"}});
  ASSERT_FALSE(both_bad);
  EXPECT_TRUE(both_bad.error().text.starts_with("invalid args `root`")) << both_bad.error().text;

  // The unspoiled arguments succeed, so each refusal above came from the one key that was changed.
  const auto ok = call_now(dispatcher, "copy_into_archive", base);
  ASSERT_TRUE(ok) << ok.error().text;
  // The name joins project code, template code and date with the start number 1 written as 01, and
  // keeps the extension of a.png.
  EXPECT_EQ((*ok)["files"][0]["name"], "P_WB_20261113_01.png");
  EXPECT_EQ((*ok)["files"][0]["orig_name"], "a.png");
  EXPECT_EQ((*ok)["files"][0]["size"], 1);
}

TEST_F(Commands, UnknownNamesAndCaseAreRefusedWithoutRunning) {
  // "Default_root" differs from the registered default_root only in its capital, which shows that
  // names are matched by exact case.
  for (const char* name : {"Default_root", "no_such_command", ""}) {
    const auto reply = call_now(dispatcher, name, Json::object());
    ASSERT_FALSE(reply);
    EXPECT_NE(reply.error().text.find("unknown command"), std::string::npos);
  }
}

// A dialog waits for a person, and the main thread must never wait: each
// command that asks for one runs as a task, whose thread waits while the main
// loop shows the dialog.
thread_local bool in_task = false;

// Notes each dialog asked for outside a task and then passes the call on, so the base class still
// records the request and gives its answer.
struct DialogThreadHost : FakeHost {
  std::vector<std::string> asked_on_main_thread;
  void note(const std::string& what) {
    if (!in_task) asked_on_main_thread.push_back(what);
  }
  std::optional<std::string> pick_folder(const std::string& title) override {
    note("pick_folder");
    return FakeHost::pick_folder(title);
  }
  std::vector<std::string> pick_files(const std::string& title) override {
    note("pick_files");
    return FakeHost::pick_files(title);
  }
  std::optional<std::string> save_file(const SaveDialogRequest& request) override {
    note("save_file " + request.title);
    return FakeHost::save_file(request);
  }
};

TEST(DialogCommands, RunAsTasksSoTheMainThreadNeverWaitsForAPerson) {
  DialogThreadHost host;
  ProgramState state;
  // The flag is true only while the runner is doing work. A command that did not go through the
  // runner would ask with the flag false and be noted, although everything here happens on one
  // thread.
  Dispatcher dispatcher{host, [](std::function<void()> work) {
                          in_task = true;
                          work();
                          in_task = false;
                        }};
  register_all_commands(dispatcher, state);
  const std::pair<const char*, Json> calls[] = {
      {"pick_folder", Json::object()},
      {"pick_files", Json::object()},
      {"export_file", {{"content", "x"}, {"defaultName", "a.csv"}, {"filterName", "CSV"}, {"ext", "csv"}}},
      {"eln_open", {{"filterName", "ELN"}}},
  };
  for (const auto& [name, args] : calls) EXPECT_TRUE(call_now(dispatcher, name, args)) << name;
  // Open dialogs are recorded by title and save dialogs by request, so the two counts are added.
  // Without this check, the empty list below would also pass if no dialog had been asked for.
  EXPECT_EQ(host.dialog_titles.size() + host.save_requests.size(), 4u) << "each call asked for its dialog";
  EXPECT_EQ(host.asked_on_main_thread, std::vector<std::string>{});
}

TEST_F(Commands, DialogCommandsIgnoreUnrelatedKeysAndAnswerCancelAsEmpty) {
  host.files_answer = {"/a/1.png", "/b/2.csv"};
  auto files = call_now(dispatcher, "pick_files", Json{{"unrelated", 1}});
  ASSERT_TRUE(files);
  // The unrelated key neither fails the call nor changes the answer, and the chosen paths come
  // back in the host's order.
  EXPECT_EQ(*files, Json::array({"/a/1.png", "/b/2.csv"}));
  host.files_answer.clear();
  // Cancelling is a success and not an error: an empty list for files, null for a folder. Null
  // arguments are accepted here as well.
  EXPECT_EQ(*call_now(dispatcher, "pick_files", nullptr), Json::array());
  EXPECT_EQ(*call_now(dispatcher, "pick_folder", Json::object()), Json(nullptr));
  host.folder_answer = "/data/lab";
  EXPECT_EQ(*call_now(dispatcher, "pick_folder", Json::object()), Json("/data/lab"));
  // Two file calls and two folder calls leave four titles in that order; the cancelled ones asked
  // too.
  EXPECT_EQ(host.dialog_titles,
            (std::vector<std::string>{"选择要归档的实验数据", "选择要归档的实验数据", "选择Pellum Lab 数据目录",
                                      "选择Pellum Lab 数据目录"}));
}

TEST(Dispatcher, TaskCommandsReplyFromTheirOwnThreadAndMayFinishOutOfOrder) {
  FakeHost host;
  std::vector<std::thread> threads;
  // Each task call appends one thread, so threads[0] belongs to the first call and threads[1] to
  // the second.
  Dispatcher dispatcher(host, [&](std::function<void()> work) { threads.emplace_back(std::move(work)); });
  std::promise<void> release_first;
  // A shared future can be copied, which the command needs because std::function requires a
  // copyable callable.
  auto first_gate = release_first.get_future().share();
  dispatcher.add({"slow", {{"id"}}, RunsOn::Task, [first_gate](const Json& args, HostServices&) -> Result<Json> {
                    if (args["id"] == "first") first_gate.wait();
                    return args["id"];
                  }});
  std::mutex mutex;
  std::vector<std::string> order;
  const auto caller = std::this_thread::get_id();
  bool replied_on_caller = false;
  auto reply = [&](Result<Json> r) {
    // Replies arrive on the task threads, so the lock guards both the order and the flag.
    std::lock_guard l(mutex);
    replied_on_caller |= std::this_thread::get_id() == caller;
    order.push_back(r->get<std::string>());
  };
  dispatcher.call("slow", Json{{"id", "first"}}, reply);
  dispatcher.call("slow", Json{{"id", "second"}}, reply);
  // The second task is joined while the first still waits at the gate, so its reply is certain to
  // come first without any sleeping. If tasks ran one after another, this join would never return.
  threads[1].join();
  release_first.set_value();
  threads[0].join();
  // Both threads have been joined, so the results can be read without the lock.
  EXPECT_EQ(order, (std::vector<std::string>{"second", "first"}));
  EXPECT_FALSE(replied_on_caller);
}

TEST(Dispatcher, AThrowingCommandStillAnswersWithAText) {
  FakeHost host;
  Dispatcher dispatcher(host, [](std::function<void()> work) { work(); });
  // Json::parse throws on this text. The dispatcher has to turn the exception into a failure
  // reply, or it would escape from the call and the caller would get no answer.
  dispatcher.add({"boom", {}, RunsOn::MainThread, [](const Json&, HostServices&) -> Result<Json> {
                    return Json::parse("{not json");
                  }});
  const auto reply = call_now(dispatcher, "boom", Json::object());
  ASSERT_FALSE(reply);
  // Only the presence of a text is required, since its wording comes from the exception.
  EXPECT_FALSE(reply.error().text.empty());
}

}  // namespace
}  // namespace pellum
