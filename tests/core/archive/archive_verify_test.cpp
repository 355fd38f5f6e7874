/*
 * Checks how archived files are verified against their records, first through verify_archive
 * itself and then through the commands the page calls. A verification hashes what is on disk,
 * gives each record a state in the order the records came, and lists files that no record names.
 * The command tests use a fixture whose dispatcher runs work at once, so a reply and the progress
 * scripts sent to the fake host can be examined as soon as a call returns. They also cover the
 * audit journal, leftovers of interrupted writers and the default root. The last two tests pin the
 * helpers that limit progress events and cancel running work.
 */
#include "core/archive/archive_verify.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/archive/archive_commands.h"
#include "core/base/sha256.h"
#include "core/bridge/dispatcher.h"
#include "core/bridge/task_control.h"
#include "support/call_now.h"
#include "core/workspace/audit_journal.h"
#include "support/fake_host.h"
#include "support/lock_holder.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace pellum {
namespace {

namespace fs = std::filesystem;
using testing::FakeHost;
using testing::read_all;
using testing::TempDir;

// The SHA-256 of the three bytes "abc", the content of most files here.
constexpr const char* kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
// The SHA-256 of no bytes at all, expected for an empty file.
constexpr const char* kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST(ArchiveVerify, ReportsEachRecordAndTheFilesNoRecordNames) {
  TempDir dir;
  const std::string folder = (dir.path() / "P" / "WB" / "20261113").string();
  const auto intact = dir.write("P/WB/20261113/P_WB_20261113_01.txt", "abc");
  const auto changed = dir.write("P/WB/20261113/P_WB_20261113_02.txt", "abd");  // same size, other bytes
  const auto old = dir.write("P/WB/20261113/P_WB_20261113_03.txt", "abc");
  // Empty on disk, while its record says 7 bytes and has no digest: the size alone has to give the
  // change away.
  const auto old_resized = dir.write("P/WB/20261113/P_WB_20261113_04.txt", "");
  const auto stray = dir.write("P/WB/20261113/stray.bin", "?");
  dir.write("P/WB/20261113/.pellum-part-x1y2z3", "half a copy");
  fs::create_directories(dir.path() / "P" / "WB" / "20261113" / "sub");
  // A folder that bears a recorded file's name. It exists, so it must come out as unreadable and
  // not as missing.
  fs::create_directories(dir.path() / "P" / "WB" / "20261113" / "P_WB_20261113_06.txt");
  const std::string missing = folder + "/P_WB_20261113_05.txt";
  const std::string a_folder = folder + "/P_WB_20261113_06.txt";

  const std::vector<RecordedFile> records = {
      {intact, kAbc, 3}, {changed, kAbc, 3}, {old, "", 3}, {old_resized, "", 7}, {missing, kAbc, 3},
      {a_folder, kAbc, 3},
  };
  std::vector<ArchiveProgress> seen;
  VerifyOptions options;
  options.progress = [&](const ArchiveProgress& p) { seen.push_back(p); };
  // The same folder is passed twice and another does not exist. Neither may cause a failure or a
  // double listing.
  const auto report = verify_archive(records, {folder, folder, (dir.path() / "nowhere").string()}, options);
  ASSERT_TRUE(report) << report.error().text;

  struct Expected {
    VerifyState state;
    std::string sha256;
  };
  // A record without a digest is Unhashed if its size still fits, and Changed if not (0 bytes
  // against 7). In both cases the digest found on disk is reported, so the page has a value to
  // show. Missing and Unreadable have none.
  const std::vector<Expected> expected = {
      {VerifyState::Intact, kAbc},
      {VerifyState::Changed, "a52d159f262b2c6ddb724a61840befc36eb30c88877a4030b65cbe86298449c9"},
      {VerifyState::Unhashed, kAbc},
      {VerifyState::Changed, kEmpty},
      {VerifyState::Missing, ""},
      {VerifyState::Unreadable, ""},
  };
  ASSERT_EQ(report->files.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(report->files[i].path, records[i].path);
    // Compared by name so that a failure prints a readable state.
    EXPECT_EQ(verify_state_name(report->files[i].state), verify_state_name(expected[i].state)) << records[i].path;
    EXPECT_EQ(report->files[i].sha256, expected[i].sha256) << records[i].path;
  }
  EXPECT_FALSE(report->files[5].error.empty());
  // Only the stray file remains: the two folders are not files, and the four recorded files
  // present in the folder are known.
  EXPECT_EQ(report->unrecorded, std::vector<std::string>{stray}) << "listed once, temporary copies left out";

  // Nothing on disk changed.
  EXPECT_EQ(read_all(changed), "abd");
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_EQ(read_all(dir.path() / "P/WB/20261113/.pellum-part-x1y2z3"), "half a copy");

  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().file_count, records.size());
  // Totals count the bytes on disk, not those in the records: three files of 3 bytes, one of 0,
  // and nothing for the missing file and the folder. The recorded sizes would add up to 22.
  EXPECT_EQ(seen.back().bytes_total, 9u);
  EXPECT_EQ(seen.back().bytes_done, 9u);

  const Json json = to_json(*report);
  // Compared as text, which fixes the order of the keys.
  EXPECT_EQ(json["files"][0].dump(), R"({"path":")" + intact + R"(","state":"intact","sha256":")" + kAbc + R"(","size":3})");
  EXPECT_EQ(json["unrecorded"], Json::array({stray}));
}

// Files are read a few chunks ahead of the hashing, each chunk filled as far
// as the file goes: sizes around the chunk's give the digests of the whole files.
TEST(ArchiveVerify, DigestsAreOfTheWholeFileAroundEveryChunkBoundary) {
  TempDir dir;
  // The sizes below lie on chunk boundaries only while this equals the chunk size of the reader.
  // Change both together, or the test still passes without reaching the edges.
  constexpr std::size_t kChunk = 256 * 1024;
  std::vector<RecordedFile> records;
  std::vector<std::string> expected;
  for (const std::size_t size : {std::size_t{0}, kChunk - 1, kChunk, kChunk + 1, 3 * kChunk, 3 * kChunk + 5}) {
    std::string bytes(size, '\0');
    // The pattern repeats every 253 bytes, which does not divide the chunk size, so successive
    // chunks differ: the first starts with 0, the second with 252. A chunk that is dropped,
    // doubled or swapped therefore changes the digest, which it could not do with a file of equal
    // bytes.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 % 253);
    const auto path = dir.write("f" + std::to_string(size), bytes);
    // The digest from sha256_file serves as the reference for the one verify_archive computes.
    const auto digest = sha256_file(path);
    ASSERT_TRUE(digest) << digest.error();
    records.push_back({path, *digest, size});
    expected.push_back(*digest);
  }
  // A missing file followed by a good one: reading ahead must get past the gap and still match the
  // last digest to the last record.
  records.push_back({(dir.path() / "gone").string(), kAbc, 3});
  records.push_back({dir.write("last", "abc"), kAbc, 3});
  const auto report = verify_archive(records, {});
  ASSERT_TRUE(report) << report.error();
  ASSERT_EQ(report->files.size(), records.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(report->files[i].sha256, expected[i]) << records[i].path;
    EXPECT_EQ(report->files[i].state, VerifyState::Intact) << records[i].path;
    EXPECT_EQ(report->files[i].size, *records[i].size) << records[i].path;
  }
  // The entry just after the sized files is the missing one.
  EXPECT_EQ(report->files[expected.size()].state, VerifyState::Missing);
  EXPECT_EQ(report->files.back().state, VerifyState::Intact);
}

TEST(ArchiveVerify, StopsWhenCancelled) {
  TempDir dir;
  const auto a = dir.write("a", "abc");
  const auto b = dir.write("b", "abc");
  std::stop_source stop;
  VerifyOptions options;
  options.stop = stop.get_token();
  // The stop is requested from inside the progress callback, so it arrives while the verification
  // is already under way. The call then fails as a whole; no partial report comes back.
  options.progress = [&](const ArchiveProgress&) { stop.request_stop(); };
  const auto report = verify_archive({{a, kAbc, 3}, {b, kAbc, 3}}, {}, options);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().text, kVerifyCancelledText);
}

// The commands as the page calls them: tasks that send progress to the page
// and answer when done; arguments checked like every other command's.
class ArchiveCommands : public ::testing::Test {
 protected:
  FakeHost host;
  // The executor runs each task on the spot, so a task is over before the dispatcher returns and
  // no test has to wait.
  Dispatcher dispatcher{host, [](std::function<void()> work) { work(); }};
  // Copies and verifications are registered apart, each with its own cancel command.
  CancelRegistry copies;
  CancelRegistry verifies;
  ArchiveJournals journals;
  void SetUp() override {
    // The updater's folder of this test's own, never the user's.
    env.set("XDG_CACHE_HOME", (dir.path() / "cache").string());
    register_archive_commands(dispatcher, copies, verifies, journals);
  }
  Result<Json> call(std::string_view name, const Json& args) { return testing::call_now(dispatcher, name, args); }
  TempDir dir;
  testing::ScopedEnv env;
};

TEST_F(ArchiveCommands, CopyRepliesWithDigestsAndTellsThePageHowFarItIs) {
  const Json args = {{"root", dir.str()}, {"projectCode", "P"}, {"tplCode", "WB"}, {"date", "20261113"},
                     {"startSeq", 1}, {"paths", {dir.write("in/a.txt", "abc")}}};
  const auto reply = call("copy_into_archive", args);
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_EQ((*reply)["files"][0]["sha256"], kAbc);
  ASSERT_FALSE(host.scripts.empty());
  // The first event goes out before any byte is copied, with the totals already known. The chain
  // of checks in front makes the script do nothing on a page that has not set up its handler.
  EXPECT_EQ(host.scripts.front(),
            R"(window.pellumPage && window.pellumPage.archive && window.pellumPage.archive({"task":"copy","bytes_done":0,"bytes_total":3,"files_done":0,"file_count":1,"current":"a.txt"});)");
  // A finished task has left the registry, so a cancel that comes afterwards finds nothing and
  // answers false.
  EXPECT_EQ(copies.running(), 0u);
  EXPECT_EQ(call("cancel_archive", Json::object()), Json(false)) << "nothing to cancel";
  EXPECT_EQ(call("cancel_verify", Json::object()), Json(false));
}

TEST_F(ArchiveCommands, VerifyChecksItsArguments) {
  const auto a = dir.write("a", "abc");
  // The second record has only a path. Digest and size may both be left out, and the file is then
  // reported as unhashed.
  const auto ok = call("verify_archive", {{"files", {{{"path", a}, {"sha256", kAbc}, {"size", 3}}, {{"path", a}}}},
                                          {"folders", Json::array()}, {"root", dir.str()}});
  ASSERT_TRUE(ok) << ok.error().text;
  EXPECT_EQ((*ok)["files"][0]["state"], "intact");
  EXPECT_EQ((*ok)["files"][1]["state"], "unhashed");

  // The right length and valid hex digits, so only the upper case can be the reason for refusal.
  const std::string upper(64, 'A');
  const std::vector<std::pair<Json, std::string>> bad = {
      {"x", "expected a sequence of file records"},
      {Json::array({Json::object()}), "expected an object with a `path` text"},
      {Json::array({{{"path", a}, {"sha256", upper}}}), "`sha256` must be 64 lower-case hex digits"},
      {Json::array({{{"path", a}, {"size", -1}}}), "`size` must be a whole number of bytes"},
  };
  for (const auto& [files, reason] : bad) {
    const auto reply = call("verify_archive", {{"files", files}, {"folders", Json::array()}, {"root", dir.str()}});
    ASSERT_FALSE(reply) << files.dump();
    // The error names the argument and the command first; the reason from the table follows.
    EXPECT_TRUE(reply.error().text.starts_with("invalid args `files` for command `verify_archive`: ")) << reply.error().text;
    EXPECT_NE(reply.error().text.find(reason), std::string::npos) << reply.error().text;
  }
}

// The audit journal beside the record is checked with the files: its state,
// the first broken line, and one that cannot be read named without losing the
// files' report.
TEST_F(ArchiveCommands, VerifyChecksTheAuditJournalToo) {
  const auto a = dir.write("a", "abc");
  const Json files = {{{"path", a}, {"sha256", kAbc}, {"size", 3}}};
  // Runs a verification with extra arguments merged in and returns only the journal part. A failed
  // call gives null, so the comparison that follows fails too.
  const auto verify = [&](Json extra = Json::object()) {
    Json args = {{"files", files}, {"folders", Json::array()}, {"root", dir.str()}};
    args.update(extra);
    auto reply = call("verify_archive", args);
    EXPECT_TRUE(reply) << reply.error();
    return reply ? (*reply)["journal"] : Json();
  };
  // No journal has been written yet. That counts as intact, with "exists" telling it apart from a
  // journal that was checked.
  EXPECT_EQ(verify()["state"], "intact");
  EXPECT_EQ(verify()["exists"], false);
  const auto journal = audit_journal_file(dir.path());
  std::vector<Json> entries;
  for (const char* id : {"a_1", "a_2", "a_3"}) entries.push_back({{"id", id}, {"ts", 1}, {"action", "新建实验"}});
  ASSERT_TRUE(append_audit_entries(journal, entries, {}, {"u", "w"}, 0));
  EXPECT_EQ(verify()["lines"], 3);
  // The journal holds three lines but the page knows of four. The lines that are there still fit
  // together, so only this count can reveal a loss at the end.
  EXPECT_EQ(verify({{"auditLines", 4}})["state"], "missing") << "a line the page knows was written is gone";

  std::string text = read_all(journal.string());
  // The new id is as long as the old one, so the journal keeps its length and its line count. Only
  // the content of the second line differs, and lines are counted from 1.
  text.replace(text.find("a_2"), 3, "a_9");
  std::ofstream(journal, std::ios::binary | std::ios::trunc) << text;
  const Json broken = verify();
  EXPECT_EQ(broken["state"], "changed");
  EXPECT_EQ(broken["line"], 2);

  fs::remove(journal);
  // A folder in the journal's place cannot be read as a file. The journal alone is reported as
  // unreadable; the archived file still comes out intact.
  fs::create_directories(journal);
  const auto reply = call("verify_archive", {{"files", files}, {"folders", Json::array()}, {"root", dir.str()}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["journal"]["state"], "unreadable");
  EXPECT_EQ((*reply)["files"][0]["state"], "intact");
}

// The start asks for what killed writers left (clear_leftovers), and a
// verification shows it without touching it: under the whole root, and the
// partial downloads of the user's update folder.
TEST_F(ArchiveCommands, LeftoversAreShownByVerifyAndClearedWhereNoOneWrites) {
  const std::string root = (dir.path() / "Lab").string();
  dir.write("Lab/.pellum-import-7/0/0/gel.tif", std::string(1500, 'g'));
  dir.write("Lab/P/WB/20261113/.pellum-part-q1w2e3", "half");
  const auto archived = dir.write("Lab/P/WB/20261113/P_WB_20261113_01.txt", "abc");
  dir.write("cache/com.pellumlab.desktop/lab-update/pellum-lab_0.2.0_amd64.part", std::string(700, 'u'));
  dir.write("cache/com.pellumlab.desktop/lab-update/pellum-lab_0.2.0_amd64.deb", "a finished package stays");
  dir.write("Lab/Q/IF/20261114/.pellum-part-busy01", "being copied");
  // While this lock on the day folder is held, the partial copy inside it counts as in use and
  // must survive the clearing.
  testing::LockHolder copying(dir.path() / "Lab/Q/IF/20261114");

  // The order matters, as arrays are compared item by item: the entries under the root come first,
  // the update folder last. An import folder is listed once with the size of what it contains,
  // here 1500 bytes.
  const Json expected = Json::parse(R"([
    {"path":")" + root + R"(/.pellum-import-7","kind":"import","size":1500,"in_use":false,"removed":false},
    {"path":")" + root + R"(/P/WB/20261113/.pellum-part-q1w2e3","kind":"copy","size":4,"in_use":false,"removed":false},
    {"path":")" + root + R"(/Q/IF/20261114/.pellum-part-busy01","kind":"copy","size":12,"in_use":true,"removed":false},
    {"path":")" + dir.str() + R"(/cache/com.pellumlab.desktop/lab-update/pellum-lab_0.2.0_amd64.part","kind":"update","size":700,"in_use":false,"removed":false}
  ])");
  const auto verified = call("verify_archive", {{"files", {{{"path", archived}, {"sha256", kAbc}}}},
                                                {"folders", {(dir.path() / "Lab/P/WB/20261113").string()}},
                                                {"root", root}});
  ASSERT_TRUE(verified) << verified.error().text;
  EXPECT_EQ((*verified)["leftovers"], expected);
  EXPECT_EQ((*verified)["unrecorded"], Json::array()) << "a leftover is not an unrecorded file";

  const auto cleared = call("clear_leftovers", {{"root", root}});
  ASSERT_TRUE(cleared) << cleared.error().text;
  // Clearing reports the same list, with "removed" set on the three that nobody is using. The busy
  // copy is still listed, so the page can show why it stayed.
  Json removed = expected;
  for (auto& item : removed)
    if (!item["in_use"].get<bool>()) item["removed"] = true;
  EXPECT_EQ(*cleared, removed);
  EXPECT_FALSE(fs::exists(dir.path() / "Lab/.pellum-import-7"));
  EXPECT_FALSE(fs::exists(dir.path() / "Lab/P/WB/20261113/.pellum-part-q1w2e3"));
  EXPECT_FALSE(fs::exists(dir.path() / "cache/com.pellumlab.desktop/lab-update/pellum-lab_0.2.0_amd64.part"));
  EXPECT_EQ(read_all(dir.path() / "cache/com.pellumlab.desktop/lab-update/pellum-lab_0.2.0_amd64.deb"), "a finished package stays");
  EXPECT_EQ(read_all(dir.path() / "Lab/Q/IF/20261114/.pellum-part-busy01"), "being copied");
  EXPECT_EQ(read_all(archived), "abc");

  // A relative root names no folder of ours: nothing under the working folder is looked at.
  const fs::path working = fs::current_path();
  // From here "Lab" would lead to the folder filled above, so an empty answer shows that the
  // relative root was refused and not merely not found.
  fs::current_path(dir.path());
  const auto relative = call("clear_leftovers", {{"root", "Lab"}});
  // Restored before the first assertion, because a failing ASSERT returns at once and would leave
  // the later tests in this folder.
  fs::current_path(working);
  ASSERT_TRUE(relative);
  EXPECT_EQ(*relative, Json::array());
}

// An empty root is the default one, under the home; a relative one is refused
// instead of landing under the program's working folder.
TEST_F(ArchiveCommands, CopyIntoAnEmptyRootGoesToTheDefaultRoot) {
  env.set("USERPROFILE", std::nullopt);
  // With the home moved into the temporary folder, the default root lies there too.
  env.set("HOME", dir.str());
  const auto source = dir.write("in/a.txt", "abc");
  const Json args = {{"root", ""}, {"projectCode", "P"}, {"tplCode", "WB"}, {"date", "20261113"},
                     {"startSeq", 1}, {"paths", {source}}};
  const auto reply = call("copy_into_archive", args);
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_EQ((*reply)["files"][0]["path"], dir.str() + "/Documents/PellumLab/P/WB/20261113/P_WB_20261113_01.txt");

  Json relative = args;
  relative["root"] = "lab";
  const auto refused = call("copy_into_archive", relative);
  ASSERT_FALSE(refused);
  // The copy puts its own prefix before the text of the root check.
  EXPECT_EQ(refused.error().text, "创建目录失败：数据目录不是绝对路径：lab");
  EXPECT_FALSE(fs::exists("lab"));
}

TEST(ProgressGate, LetsOneEventThroughPerInterval) {
  using namespace std::chrono_literals;
  ProgressGate gate(150ms);
  // Times are handed to the gate, so the test needs no sleeping and does not depend on the real
  // clock.
  const auto t0 = ProgressGate::Clock::time_point{} + 10s;
  // The interval runs from the last event let through, not from the last attempt. 150 ms passes
  // although 149 ms was just refused; 200 ms is only 50 ms after that; 301 ms is 151 ms after it
  // and passes.
  const std::vector<std::pair<ProgressGate::Clock::duration, bool>> steps = {
      {0ms, true}, {1ms, false}, {149ms, false}, {150ms, true}, {200ms, false}, {301ms, true}, {5s, true},
  };
  for (const auto& [at, due] : steps) EXPECT_EQ(gate.due(t0 + at), due) << at.count();
}

TEST(CancelRegistry, CancelsWhatRunsAndRefusesNewWorkOnceClosing) {
  CancelRegistry registry;
  EXPECT_EQ(registry.cancel_all(), 0u);
  {
    const auto a = registry.enter();
    const auto b = registry.enter();
    EXPECT_EQ(registry.running(), 2u);
    // Answers how many tasks were told to stop. They remain registered until their entries go out
    // of scope at the end of this block.
    EXPECT_EQ(registry.cancel_all(), 2u);
    EXPECT_TRUE(a.token().stop_requested());
    EXPECT_TRUE(b.token().stop_requested());
  }
  EXPECT_EQ(registry.running(), 0u);
  // An earlier cancel does not affect work that enters later.
  EXPECT_FALSE(registry.enter().token().stop_requested());
  registry.refuse_new();
  // After refuse_new an entry is still handed out, but its token is already stopped, so the work
  // ends through its usual cancel path.
  EXPECT_TRUE(registry.enter().token().stop_requested());
}

}  // namespace
}  // namespace pellum
