// Two installations saving one root at once, and an installation killed in the
// middle of its saves, with real processes and real files: the record's
// read-decide-replace holds the record lock across processes, so two saves
// against one counter never both replace the file and no document is lost; and
// the generation an installation was answered is on disk before the answer, so
// a fresh start is in step with what the record says it wrote.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/base/owner_lock.h"
#include "core/bridge/dispatcher.h"
#include "core/workspace/seen_generation.h"
#include "core/workspace/workspace_commands.h"
#include "core/workspace/workspace_file.h"
#include "core/workspace/workspace_writer.h"
#include "support/fake_host.h"
#include "support/temp_dir.h"

namespace pellum {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_all;
using testing::TempDir;

constexpr std::int64_t kNow = 1794578709123;  // 2026-11-13 14:05:09.123 UTC

std::string marked_doc(const std::string& mark) { return Json{{"projects", Json::array()}, {"mark", mark}}.dump(); }

std::string mark_in(const fs::path& file) {
  auto whole = read_workspace_whole(file);
  if (!whole || !*whole) return "";
  return (**whole)["workspace"].value("mark", "");
}

// A program started with an argument vector and its own variables, its output
// read once it ends.
struct Child {
  pid_t pid = -1;
  int out = -1;

  Child(const std::vector<std::string>& argv, const std::map<std::string, std::optional<std::string>>& env) {
    std::vector<std::string> assignments;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      if (!env.contains(entry.substr(0, entry.find('=')))) assignments.push_back(entry);
    }
    for (const auto& [name, value] : env)
      if (value) assignments.push_back(name + "=" + *value);
    std::vector<char*> args, vars;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    for (const auto& v : assignments) vars.push_back(const_cast<char*>(v.c_str()));
    args.push_back(nullptr);
    vars.push_back(nullptr);
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::dup2(pipe[1], 1);
      ::execve(args[0], args.data(), vars.data());
      ::_exit(127);
    }
    ::close(pipe[1]);
    out = pipe[0];
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      finish();
    }
  }

  void kill() const { ::kill(pid, SIGKILL); }

  // Reads what it prints until a line starting with `start` has come (true),
  // or it ended. What was read stays for finish().
  bool wait_for_line(const std::string& start) {
    for (;;) {
      for (std::size_t at = 0, end; (end = read_.find('\n', at)) != std::string::npos; at = end + 1)
        if (read_.compare(at, start.size(), start) == 0) return true;
      char buffer[256];
      const ssize_t got = ::read(out, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      read_.append(buffer, static_cast<std::size_t>(got));
    }
  }

  // Everything it printed; waits for it to end.
  std::string finish() {
    std::string text = std::move(read_);
    char buffer[4096];
    for (ssize_t got; out >= 0 && (got = ::read(out, buffer, sizeof buffer)) != 0;) {
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) break;
      text.append(buffer, static_cast<std::size_t>(got));
    }
    if (out >= 0) ::close(out);
    out = -1;
    int status = 0;
    if (pid > 0) ::waitpid(pid, &status, 0);
    pid = -1;
    return text;
  }

 private:
  std::string read_;
};

// Waits, without a fixed pause, until `file` exists; false after a minute.
bool wait_for(const fs::path& file) {
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (!fs::exists(file)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

int trial_count(int in_tests) {
  const char* asked = std::getenv("PELLUM_RECORD_TRIALS");
  return asked && std::atoi(asked) > 0 ? std::atoi(asked) : in_tests;
}

TEST(RecordLock, SaveThatCannotTakeTheLockKeepsItsDocumentAsideAndSaysSo) {
  TempDir dir;
  auto request = [&](const std::string& mark, std::uint64_t known) {
    SaveRequest r;
    r.root = dir.str();
    r.document = marked_doc(mark);
    r.writer = "w-this";
    r.known_generation = known;
    r.now_ms = kNow;
    r.lock_wait = 50ms;
    return r;
  };
  ASSERT_TRUE(save_workspace(request("first", 0)));
  const fs::path record = workspace_file(dir.path());
  UniqueFd folder(::open(record_folder(dir.path()).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  auto other = take_file_lock(folder.get(), std::string(kRecordLockName), 0ms);
  ASSERT_TRUE(other);
  ASSERT_EQ(other->state, LockState::Taken) << "the record lock is " << kRecordLockName << " in the record folder";

  auto saved = save_workspace(request("second", 1));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_TRUE(saved->conflict);
  EXPECT_TRUE(saved->busy);
  ASSERT_TRUE(saved->disk);
  EXPECT_EQ(saved->disk->generation, 1u) << "the record as it stood, for the question";
  EXPECT_EQ(mark_in(record), "first") << "nothing replaced without the lock";
  EXPECT_EQ(mark_in(record_folder(dir.path()) / saved->conflict_file), "second");

  other->fd.reset();
  auto after = save_workspace(request("third", 1));
  ASSERT_TRUE(after) << after.error();
  EXPECT_FALSE(after->conflict);
  EXPECT_EQ(after->generation, 2u);
  EXPECT_EQ(mark_in(record), "third");
}

// Two installations (each its own profile and writer id) save with the same
// base through the command harness, released together from the point just
// before the save takes the lock. At most one is written; the other's document
// is in its conflict file; the record holds the one written, and the record it
// replaced is its newest generation.
TEST(RecordLock, TwoProcessesSavingOneBaseNeverBothWriteAndLoseNothing) {
  TempDir dir;
  const fs::path root = dir.path() / "lab";
  fs::create_directories(root);
  const int trials = trial_count(40);
  std::map<std::string, int> outcomes;
  std::string previous;  // the mark the record holds before the trial
  for (int trial = 0; trial < trials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    auto head = read_workspace_head(workspace_file(root));
    ASSERT_TRUE(head) << head.error();
    const std::uint64_t base = *head ? (*head)->generation : 0;
    struct Side {
      std::string writer;
      fs::path hold;
      std::string mark;
      std::unique_ptr<Child> child;
      Json reply;
    };
    Side sides[2] = {{"w-procA"}, {"w-procB"}};
    for (Side& side : sides) {
      side.hold = dir.path() / ("hold-" + side.writer + "-" + std::to_string(trial));
      fs::create_directories(side.hold);
      dir.write(fs::relative(side.hold / "workspace-write", dir.path()), "");
      side.mark = side.writer + "-" + std::to_string(trial);
      const Json args = {{"root", root.string()},
                         {"doc", marked_doc(side.mark)},
                         {"writer", side.writer},
                         {"base", base},
                         {"seq", 1},
                         {"keepPrevious", false},
                         {"conflictFile", ""}};
      side.child = std::make_unique<Child>(std::vector<std::string>{PELLUM_CMD_BINARY, "workspace_write", args.dump()},
                                           std::map<std::string, std::optional<std::string>>{
                                               {"XDG_DATA_HOME", (dir.path() / ("profile-" + side.writer)).string()},
                                               {"PELLUM_HOLD", side.hold.string()},
                                               {"DISPLAY", std::nullopt},
                                               {"WAYLAND_DISPLAY", std::nullopt}});
    }
#ifdef PELLUM_AUTOMATION
    for (Side& side : sides) ASSERT_TRUE(wait_for(side.hold / "workspace-write.reached"));
#endif
    for (Side& side : sides) fs::remove(side.hold / "workspace-write");
    for (Side& side : sides) {
      const std::string out = side.child->finish();
      const Json line = Json::parse(out, nullptr, false);
      ASSERT_TRUE(line.is_object() && line.value("ok", false)) << out;
      side.reply = line["value"];
    }

    int written = 0;
    for (const Side& side : sides) {
      const std::string state = side.reply.at("state");
      ++outcomes[side.reply.value("busy", false) ? state + " (busy)" : state];
      if (state == "written") {
        ++written;
        EXPECT_EQ(side.reply.at("generation"), base + 1);
        EXPECT_EQ(mark_in(workspace_file(root)), side.mark) << "the written document is the record";
      } else {
        ASSERT_EQ(state, "conflict") << side.reply.dump();
        EXPECT_EQ(mark_in(record_folder(root) / side.reply.at("conflictFile").get<std::string>()), side.mark)
            << "the other document is in its conflict file";
      }
    }
    ASSERT_LE(written, 1) << "two saves against generation " << base << " both written";
    if (written == 1 && !previous.empty()) {
      auto history = list_history(root);
      ASSERT_TRUE(history);
      const auto kept =
          std::find_if(history->begin(), history->end(), [](const HistoryEntry& e) { return !e.conflict; });
      ASSERT_NE(kept, history->end());
      EXPECT_EQ(mark_in(history_folder(root) / kept->name), previous) << "the replaced record is its newest generation";
    }
    if (written == 0) EXPECT_EQ(mark_in(workspace_file(root)), previous) << "nothing written: the record stands";
    previous = mark_in(workspace_file(root));
  }
  std::string summary;
  for (const auto& [state, count] : outcomes) summary += " " + state + "=" + std::to_string(count);
  std::cout << trials << " trials of two saves:" << summary << "\n";
  RecordProperty("outcomes", summary);
}

// Another installation writes the record; this one takes it as its document
// and saves again and again until it is killed, at a random moment of a
// random save. A fresh start then reads the counter the host kept: it is never
// behind an answer the page had (it is kept before the answer), never ahead of
// the record, and in step with it, so that the page's decision asks nothing
// and a save from it is written, not a conflict.
TEST(RecordSeen, KilledAtAnyPointOfItsSavesAFreshStartIsInStep) {
  TempDir dir;
  const fs::path root = dir.path() / "lab";
  const fs::path seen_file = dir.path() / "profile" / "record-seen.json";
  std::mt19937 random(std::random_device{}());
  const int trials = trial_count(30);
  int answered_saves = 0;
  for (int trial = 0; trial < trials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    // The other installation saves over whatever stands, as one in step does.
    auto before = read_workspace_head(workspace_file(root));
    ASSERT_TRUE(before) << before.error();
    SaveRequest theirs;
    theirs.root = root.string();
    theirs.document = marked_doc("theirs");
    theirs.writer = "w-other";
    theirs.known_generation = *before ? (*before)->generation : 0;
    theirs.now_ms = kNow + trial;
    auto wrote = save_workspace(theirs);
    ASSERT_TRUE(wrote && !wrote->conflict);

    Child saver({PELLUM_RECORD_SAVER, root.string(), "w-this", seen_file.string(), std::to_string(wrote->generation),
                 std::to_string(wrote->saved_at_ms)},
                {});
    // Most kills land inside one of a few saves (each takes milliseconds to
    // tens of them with its flushes); a tenth before the record was even taken.
    if (trial % 10 != 0) ASSERT_TRUE(saver.wait_for_line("noted ")) << "the saver ended on its own";
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 100'000)(random)));
    saver.kill();
    const std::string out = saver.finish();

    // The last answer the page would have had.
    std::uint64_t answered = 0;
    bool noted = false;
    for (std::size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
      const std::string line = out.substr(at, end - at);
      ASSERT_TRUE(line.starts_with("noted ") || line.starts_with("written ")) << line;
      noted = true;
      answered = std::stoull(line.substr(line.find(' ') + 1));
      answered_saves += line.starts_with("written ");
    }
    auto head = read_workspace_head(workspace_file(root));
    ASSERT_TRUE(head && *head) << "the record is whole whatever the moment";
    const auto seen = read_seen_generation(seen_file);
    if (!noted) continue;  // killed before it took the record: it has not seen it
    ASSERT_TRUE(seen) << "the kept counter is whole whatever the moment";
    EXPECT_GE(seen->generation, answered) << "an answer went out before its counter was kept";
    EXPECT_LE(seen->generation, (*head)->generation);
    // Behind the record only by a save of its own that was not answered (killed
    // between the replace and the keep): the page takes its own newer record.
    if (seen->generation < (*head)->generation) EXPECT_EQ((*head)->writer, "w-this");
    const bool asks = (*head)->writer != "w-this" && (*head)->generation > seen->generation;
    EXPECT_FALSE(asks) << "a needless question at the next start";
    EXPECT_FALSE(decide_write(DiskCounter{(*head)->generation, (*head)->writer}, seen->generation, "w-this").conflict)
        << "a needless conflict at the next save";
  }
  std::cout << trials << " kills, " << answered_saves << " answered saves before them\n";
}

// An installation saving by parts, as the page does (one experiment and the
// index each time, now and then a project's shell), killed at a random moment
// of a random save: the record reads whole, and as one generation, every part
// the one its index says last changed it.
TEST(RecordParts, KilledAtAnyPointOfAPartsSaveTheRecordReadsAsOneGeneration) {
  TempDir dir;
  const fs::path root = dir.path() / "lab";
  const fs::path seen_file = dir.path() / "profile" / "record-seen.json";
  std::mt19937 random(std::random_device{}());
  const int trials = trial_count(30);
  std::uint64_t taken = 0;
  int answered_saves = 0;
  for (int trial = 0; trial < trials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    Child saver({PELLUM_RECORD_SAVER, root.string(), "w-this", seen_file.string(), std::to_string(taken), "0", "parts"},
                {});
    // The first save writes every part; most kills land in the saves of one part after it.
    ASSERT_TRUE(saver.wait_for_line(trial % 5 == 0 ? "noted " : "written ")) << "the saver ended on its own";
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 40'000)(random)));
    saver.kill();
    const std::string out = saver.finish();
    for (std::size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
      const std::string line = out.substr(at, end - at);
      ASSERT_TRUE(line.starts_with("noted ") || line.starts_with("written ")) << line;
      answered_saves += line.starts_with("written ");
    }
    auto whole = read_workspace_whole(workspace_file(root));
    if (whole && !*whole) continue;  // killed before its first record
    ASSERT_TRUE(whole) << whole.error();
    const Json& doc = (**whole)["workspace"];
    const Json& marks = doc["marks"];
    ASSERT_EQ(doc["projects"].size(), 3u);
    for (std::size_t p = 0; p < 3; ++p) {
      const Json& project = doc["projects"][p];
      ASSERT_TRUE(project.is_object() && !project.contains("$part")) << "a part named by the index is missing";
      EXPECT_EQ(project["save"], marks["p:" + std::to_string(p)]) << "a shell of another generation";
      ASSERT_EQ(project["experiments"].size(), 20u);
      for (std::size_t e = 0; e < 20; ++e)
        EXPECT_EQ(project["experiments"][e]["save"], marks["e:" + std::to_string(p) + ":" + std::to_string(e)])
            << "an experiment of another generation";
    }
    taken = (**whole)["generation"].get<std::uint64_t>();
  }
  std::cout << trials << " kills, " << answered_saves << " answered saves by parts before them\n";
}

TEST(RecordSeen, CommandsKeepTheCounterPerRootAndWriterAndReadOnlyAWholeOne) {
  TempDir dir;
  const fs::path seen_file = dir.path() / "profile" / "record-seen.json";
  testing::FakeHost host;
  WorkspaceWriters writers;
  Dispatcher dispatcher(host, [](std::function<void()> task) { task(); });
  register_workspace_commands(dispatcher, writers, seen_file);
  auto call = [&](const std::string& name, Json args) {
    Result<Json> answer = fail("no reply");
    dispatcher.call(name, std::move(args), [&](Result<Json> r) { answer = std::move(r); });
    return answer;
  };
  const std::string root = (dir.path() / "lab").string();
  auto seen = [&](const std::string& at, const std::string& writer) {
    auto r = call("workspace_seen", {{"root", at}, {"writer", writer}});
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Json();
  };
  EXPECT_EQ(seen(root, "w-this"), nullptr) << "none kept yet: the page's own counter serves";

  auto written = call("workspace_write", {{"root", root},
                                          {"doc", marked_doc("a")},
                                          {"writer", "w-this"},
                                          {"base", 0},
                                          {"seq", 1},
                                          {"keepPrevious", false},
                                          {"conflictFile", ""}});
  ASSERT_TRUE(written) << written.error();
  ASSERT_EQ(written->at("state"), "written");
  EXPECT_EQ(seen(root, "w-this"), Json({{"generation", 1}, {"savedAt", written->at("savedAt")}}));
  EXPECT_EQ(seen(root, "w-other"), nullptr) << "another installation's id";
  EXPECT_EQ(seen(root + "/elsewhere", "w-this"), nullptr) << "another root";

  // A conflict leaves the counter where it was.
  SaveRequest theirs;
  theirs.root = root;
  theirs.document = marked_doc("b");
  theirs.writer = "w-other";
  theirs.known_generation = 1;
  theirs.now_ms = kNow;
  ASSERT_TRUE(save_workspace(theirs));
  auto conflict = call("workspace_write", {{"root", root},
                                           {"doc", marked_doc("c")},
                                           {"writer", "w-this"},
                                           {"base", 1},
                                           {"seq", 2},
                                           {"keepPrevious", false},
                                           {"conflictFile", ""}});
  ASSERT_TRUE(conflict);
  ASSERT_EQ(conflict->at("state"), "conflict");
  EXPECT_EQ(seen(root, "w-this")["generation"], 1);

  // Taken from the root (opened there): whatever it is, lower too (a root put back from a copy).
  ASSERT_TRUE(
      call("workspace_note_seen", {{"root", root}, {"writer", "w-this"}, {"generation", 2}, {"savedAt", kNow}}));
  EXPECT_EQ(seen(root, "w-this"), Json({{"generation", 2}, {"savedAt", kNow}}));
  EXPECT_FALSE(call("workspace_note_seen", {{"root", root}, {"writer", "../x"}, {"generation", 2}, {"savedAt", 0}}));

  // A save's answer arriving after a later one's does not take the counter back.
  ASSERT_TRUE(keep_seen_generation(seen_file, {"w-this", root, 9, kNow}));
  ASSERT_TRUE(keep_seen_generation(seen_file, {"w-this", root, 8, kNow}, SeenKeep::Raise));
  EXPECT_EQ(seen(root, "w-this")["generation"], 9);
  ASSERT_TRUE(keep_seen_generation(seen_file, {"w-this", root + "/b", 3, kNow}, SeenKeep::Raise));
  EXPECT_EQ(seen(root + "/b", "w-this")["generation"], 3) << "another root's counter replaces it";

  // What is not a whole counter file counts as none.
  const std::string damaged[] = {
      "",
      R"({"writer":"w-this","root":")" + root + R"(","generation":4,"savedAt":1)",
      R"({"writer":"w-this","root":")" + root + R"(","generation":9007199254740992,"savedAt":1})",
      R"({"writer":"w-this","root":")" + root + R"(","generation":-1,"savedAt":1})",
      R"({"writer":"w-this","root":")" + root + R"(","generation":"4","savedAt":1})",
      R"({"writer":"w this","root":")" + root + R"(","generation":4,"savedAt":1})",
      R"([{"writer":"w-this"}])",
  };
  for (const std::string& text : damaged) {
    SCOPED_TRACE(text);
    dir.write("profile/record-seen.json", text);
    EXPECT_FALSE(read_seen_generation(seen_file));
    EXPECT_EQ(seen(root, "w-this"), nullptr);
  }
}

}  // namespace
}  // namespace pellum
