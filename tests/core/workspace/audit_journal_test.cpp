/*
 * Builds hash-chained journals in a temporary folder, then damages, repeats or extends them and
 * checks what comes back. Entries go in through append_audit_entries, which writes one JSON line
 * for each new entry, holding the hash of the line before; lines_of and write_lines let a test
 * change the raw file in between. verify_audit_chain then has to name the kind of fault and the
 * first line it is found at, and read_audit_page has to walk the file from its end. The last test
 * reaches the same file through the dispatcher's commands.
 */
#include "core/workspace/audit_journal.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "core/base/sha256.h"
#include "core/bridge/dispatcher.h"
#include "core/workspace/audit_commands.h"
#include "support/fake_host.h"
#include "support/temp_dir.h"

namespace pellum {
namespace {

namespace fs = std::filesystem;
using testing::FakeHost;
using testing::TempDir;

const AuditAuthor kAuthor{"Ada Lovelace", "w-test"};

Json entry(const std::string& id, const std::string& experiment = "e_1") {
  return Json{{"id", id},         {"ts", 1790000000000},     {"action", "编辑记录"}, {"detail", "qPCR " + id},
              {"project", "p_1"}, {"experiment", experiment}};
}

std::vector<std::string> lines_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

void write_lines(const fs::path& file, const std::vector<std::string>& lines, bool last_newline = true) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  for (std::size_t i = 0; i < lines.size(); ++i) out << lines[i] << (i + 1 < lines.size() || last_newline ? "\n" : "");
}

// Replaces `from` by `to` in a line and gives it the own hash its new bytes make,
// as someone who knows the format would.
std::string rehashed(std::string line, const std::string& from, const std::string& to) {
  line.replace(line.find(from), from.size(), to);
  // The hash field closes the line, so the last match is the right one. The digest covers the
  // bytes before its comma, which leaves out the field itself and the closing brace; both are put
  // back in the return.
  const std::size_t at = line.rfind(",\"hash\":\"");
  Sha256 hasher;
  hasher.update(std::string_view(line).substr(0, at));
  return line.substr(0, at) + ",\"hash\":\"" + hasher.hex_digest() + "\"}";
}

Json with_changes(const Json& changes) {
  Json e = entry("a_9");
  e["changes"] = changes;
  return e;
}

class AuditJournal : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path file = audit_journal_file(dir.path());

  void append(std::vector<Json> entries, std::vector<Json> imports = {}) {
    auto done = append_audit_entries(file, entries, imports, kAuthor, 1790000000000);
    ASSERT_TRUE(done) << done.error();
  }
  void five() {
    append({entry("a_1"), entry("a_2"), entry("a_3")});
    append({entry("a_4"), entry("a_5")});
  }
};

TEST_F(AuditJournal, EachLineCarriesWhoWhatAndTheHashOfTheOneBefore) {
  five();
  const auto lines = lines_of(file);
  ASSERT_EQ(lines.size(), 5u);
  const Json first = Json::parse(lines[0]);
  EXPECT_EQ(first["n"], 1);
  EXPECT_EQ(first["prev"], audit_genesis_hash());
  EXPECT_EQ(first["user"], "Ada Lovelace");
  EXPECT_EQ(first["installation"], "w-test");
  EXPECT_EQ(first["action"], "编辑记录");
  EXPECT_EQ(first["experiment"], "e_1");
  // This is 1790000000000 milliseconds in UTC. entry() and append() both pass that number, so the
  // check does not show which of the two the time is taken from.
  EXPECT_EQ(first["time"], "2026-09-21T14:13:20.000Z");
  for (std::size_t i = 1; i < lines.size(); ++i)
    EXPECT_EQ(Json::parse(lines[i])["prev"], Json::parse(lines[i - 1])["hash"]) << "line " << i + 1;
  const auto chain = verify_audit_chain(file);
  ASSERT_TRUE(chain) << chain.error();
  EXPECT_EQ(chain->fault, ChainFault::None);
  EXPECT_EQ(chain->lines, 5u);
}

TEST_F(AuditJournal, TheChainNamesTheFirstBrokenLine) {
  struct Case {
    const char* what;
    std::function<void(std::vector<std::string>&)> damage;
    bool last_newline;
    std::optional<std::uint64_t> expect_lines;
    ChainFault fault;
    std::uint64_t line;
  };
  const Case cases[] = {
      {"a valid chain", [](auto&) {}, true, 5, ChainFault::None, 0},
      {"a detail edited", [](auto& l) { l[2].replace(l[2].find("qPCR"), 4, "WB  "); }, true, {}, ChainFault::Changed,
       3},
      {"a detail edited and its own hash made again",
       [](auto& l) { l[2] = rehashed(l[2], "qPCR", "WB"); }, true, {}, ChainFault::Changed, 3},
      {"a line removed", [](auto& l) { l.erase(l.begin() + 2); }, true, {}, ChainFault::Missing, 3},
      {"the first line removed", [](auto& l) { l.erase(l.begin()); }, true, {}, ChainFault::Missing, 1},
      {"two lines swapped", [](auto& l) { std::swap(l[1], l[2]); }, true, {}, ChainFault::OutOfOrder, 2},
      {"a line moved to the end", [](auto& l) { l.push_back(l[1]), l.erase(l.begin() + 1); }, true, {},
       ChainFault::Missing, 2},
      {"a line repeated", [](auto& l) { l.insert(l.begin() + 3, l[1]); }, true, {}, ChainFault::OutOfOrder, 4},
      {"the last line cut short", [](auto& l) { l[4].resize(l[4].size() / 2); }, false, {}, ChainFault::Truncated, 5},
      {"the last line removed, known to the page", [](auto& l) { l.pop_back(); }, true, 5, ChainFault::Missing, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this, five() would meet the damaged file of the row before, where ids already
    // written are skipped.
    fs::remove(file);
    five();
    auto lines = lines_of(file);
    c.damage(lines);
    write_lines(file, lines, c.last_newline);
    const auto chain = verify_audit_chain(file, c.expect_lines);
    ASSERT_TRUE(chain) << chain.error();
    EXPECT_EQ(chain_fault_name(chain->fault), chain_fault_name(c.fault));
    EXPECT_EQ(chain->line, c.line);
  }
}

TEST_F(AuditJournal, AbsentJournalIsNoFaultUnlessLinesWereWritten) {
  const auto none = verify_audit_chain(file);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->exists);
  EXPECT_EQ(none->fault, ChainFault::None);
  const auto gone = verify_audit_chain(file, 3);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->fault, ChainFault::Missing);
}

TEST_F(AuditJournal, AnIdAlreadyWrittenIsNotWrittenAgain) {
  append({entry("a_1"), entry("a_2")});
  const std::string second_hash = Json::parse(lines_of(file)[1])["hash"];
  // The answer to the first append was lost: the page sends both again with a new one.
  auto again = append_audit_entries(file, {entry("a_1"), entry("a_2"), entry("a_3")}, {}, kAuthor, 0);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->written, 1u);
  EXPECT_EQ(again->skipped, 2u);
  // a_2 was skipped, yet its place in hashes holds the hash already on disk, which is what the
  // page lost with the first answer.
  EXPECT_EQ(again->hashes[1], second_hash);
  EXPECT_EQ(again->last_line, 3u);
  EXPECT_EQ(lines_of(file).size(), 3u);
}

TEST_F(AuditJournal, ALargeBatchSentAgainIsNotWrittenAgain) {
  std::vector<Json> batch;
  for (int i = 0; i < 200; ++i) batch.push_back(entry("a_" + std::to_string(i)));
  append(batch);
  append({entry("b_other")});  // another writer's line in between
  // The first of the batch, a_0, now lies 201 lines from the end, so the search for known ids has
  // to reach back that far.
  auto again = append_audit_entries(file, batch, {}, kAuthor, 0);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->written, 0u);
  EXPECT_EQ(again->skipped, 200u);
  EXPECT_EQ(lines_of(file).size(), 201u);
}

TEST_F(AuditJournal, ImportsStartOnlyAnEmptyJournal) {
  Json old = entry("a_old");
  // a_1 is both imported and sent. It is written once, without the imported mark, after a_old.
  append({entry("a_1")}, {old, entry("a_1")});
  auto lines = lines_of(file);
  ASSERT_EQ(lines.size(), 2u) << "an import that is also sent is written once";
  EXPECT_EQ(Json::parse(lines[0])["imported"], true);
  EXPECT_FALSE(Json::parse(lines[1]).contains("imported"));
  append({entry("a_2")}, {entry("a_older")});
  EXPECT_EQ(lines_of(file).size(), 3u) << "imports go into an empty journal only";
  EXPECT_EQ(verify_audit_chain(file)->fault, ChainFault::None);
}

TEST_F(AuditJournal, AnUnfinishedLastLineIsSetAsideAndTheChainGoesOn) {
  append({entry("a_1"), entry("a_2")});
  {
    // The enclosing block closes the stream, so the half line is in the file before the append
    // reads it. It ends without a newline, like a write that was cut off.
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out << R"({"n":3,"prev":"half a li)";
  }
  auto done = append_audit_entries(file, {entry("a_3")}, {}, kAuthor, 42);
  ASSERT_TRUE(done) << done.error();
  EXPECT_GT(done->torn_bytes, 0u);
  EXPECT_TRUE(fs::exists(file.parent_path() / "audit-torn-42.txt"));
  const auto chain = verify_audit_chain(file);
  EXPECT_EQ(chain->fault, ChainFault::None);
  EXPECT_EQ(chain->lines, 3u);
}

// Two programs on one shared folder: every entry arrives once and the chain holds.
TEST_F(AuditJournal, TwoProcessesAppendingAtOnceLoseAndBreakNothing) {
  constexpr int kRounds = 150;
  std::vector<pid_t> children;
  for (const char* who : {"x", "y"}) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child leaves through _exit and so runs none of the fixture's destructors and no later
    // test; both belong to the parent.
    if (pid == 0) {
      bool ok = true;
      for (int i = 0; i < kRounds && ok; ++i) {
        const std::string id = std::string("a_") + who + std::to_string(i);
        ok = static_cast<bool>(append_audit_entries(file, {entry(id)}, {}, {who, who}, 0));
      }
      ::_exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const auto chain = verify_audit_chain(file);
  ASSERT_TRUE(chain) << chain.error();
  EXPECT_EQ(chain->fault, ChainFault::None) << "line " << chain->line;
  std::set<std::string> ids;
  for (const auto& line : lines_of(file)) ids.insert(Json::parse(line)["id"].get<std::string>());
  // The set counts different ids and chain->lines counts all lines: 2 * 150 = 300 in both means
  // none was lost and none written twice.
  EXPECT_EQ(ids.size(), 2u * kRounds);
  EXPECT_EQ(chain->lines, 2u * kRounds);
}

TEST_F(AuditJournal, PagesGoBackwardsWithoutOverlapAndFilterByExperiment) {
  std::vector<Json> batch;
  // Every third id goes to e_3: 45 / 3 = 15, the count the filter is checked against below.
  for (int i = 1; i <= 45; ++i) batch.push_back(entry("a_" + std::to_string(i), i % 3 == 0 ? "e_3" : "e_1"));
  append(batch);
  std::vector<std::string> seen;
  std::uint64_t before = 0;
  std::vector<std::size_t> sizes;
  do {
    auto page = read_audit_page(file, before, 20, {});
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page->last_line, 45u);
    sizes.push_back(page->entries.size());
    for (const auto& e : page->entries) seen.push_back(e["id"]);
    // next is handed back as before; 0 starts at the end of the file and also says there is
    // nothing older, which ends the loop.
    before = page->next;
  } while (before != 0);
  EXPECT_EQ(sizes, (std::vector<std::size_t>{20, 20, 5}));
  ASSERT_EQ(seen.size(), 45u);
  EXPECT_EQ(seen.front(), "a_45");
  EXPECT_EQ(seen.back(), "a_1");

  auto filtered = read_audit_page(file, 0, 100, {"", "e_3"});
  ASSERT_TRUE(filtered);
  EXPECT_EQ(filtered->entries.size(), 15u);
  EXPECT_EQ(filtered->entries.front()["id"], "a_45");
  // A small scan budget answers part of the way and where to go on.
  auto partial = read_audit_page(file, 0, 100, {"", "e_3"}, 2000);
  ASSERT_TRUE(partial);
  // The limit of 100 is not reached, so the short answer comes from the budget of 2000. next is
  // not 0, so fewer entries than asked for do not mean the end.
  EXPECT_LT(partial->entries.size(), 15u);
  EXPECT_GT(partial->next, 0u);
}

TEST_F(AuditJournal, CommandsCheckTheirArgumentsAndAnswerTheChain) {
  FakeHost host;
  // Runs work on the calling thread, so the reply is there when dispatcher.call returns. The reply
  // callback below writes into a local by reference and relies on that.
  Dispatcher dispatcher{host, [](std::function<void()> work) { work(); }};
  register_audit_commands(dispatcher);
  auto call = [&](std::string_view name, const Json& args) {
    std::optional<Result<Json>> reply;
    dispatcher.call(name, args, [&](Result<Json> r) { reply = std::move(r); });
    return reply.value_or(fail("no reply"));
  };
  const auto appended =
      call("audit_append", {{"root", dir.str()}, {"writer", "w-1"}, {"entries", {entry("a_1"), entry("a_2")}}});
  ASSERT_TRUE(appended) << appended.error();
  EXPECT_EQ((*appended)["written"], 2);
  EXPECT_EQ((*appended)["hashes"].size(), 2u);
  EXPECT_EQ((*appended)["lines"], 2);

  struct Bad {
    const char* what;
    Json args;
  };
  const Bad bad[] = {
      {"a relative root", {{"root", "rel"}, {"writer", "w"}, {"entries", Json::array()}}},
      {"an id with a slash", {{"root", dir.str()}, {"writer", "w"}, {"entries", {entry("a/1")}}}},
      {"no time", {{"root", dir.str()}, {"writer", "w"}, {"entries", {{{"id", "a_9"}, {"action", "x"}}}}}},
      {"changes not a list",
       {{"root", dir.str()}, {"writer", "w"}, {"entries", {with_changes("x")}}}},
      {"a root that does not exist",
       {{"root", (dir.path() / "gone").string()}, {"writer", "w"}, {"entries", {entry("a_9")}}}},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    EXPECT_FALSE(call("audit_append", b.args));
  }
  EXPECT_FALSE(fs::exists(dir.path() / "gone"));
  // Still the two lines of the good call: no refused one wrote anything, and the command uses the
  // same path as audit_journal_file.
  EXPECT_EQ(lines_of(file).size(), 2u);

  const auto page = call("audit_page", {{"root", dir.str()}, {"limit", 1}});
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ((*page)["entries"][0]["id"], "a_2");
  // lines is the total in the journal, not the size of the page, which the limit holds to 1 here.
  EXPECT_EQ((*page)["lines"], 2);
  const auto project = call("audit_project_lines", {{"root", dir.str()}, {"project", "p_1"}});
  ASSERT_TRUE(project);
  EXPECT_EQ(project->size(), 2u);
}

}  // namespace
}  // namespace pellum
