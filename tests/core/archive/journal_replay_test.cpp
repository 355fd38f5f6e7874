/*
 * Runs archive batches that are killed, fail or finish, and checks what can be learnt afterwards
 * from the journals they leave under the lab root. A batch goes through copy_into_archive with a
 * journal set in its CopyOptions; ArchiveJournals::interrupted later compares that journal with
 * the files on the disk and sorts them into archived, changed and unfinished. The journal stays
 * until finish removes it, and one program at a time may hold it. The fixture builds the batch,
 * the writer and the paths from the same codes and date, so these have to agree.
 */
#include "core/archive/journal_replay.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <filesystem>
#include <optional>
#include <set>

#include "core/archive/archive_commands.h"
#include "core/archive/archive_copy.h"
#include "core/base/sha256.h"
#include "support/call_now.h"
#include "support/fake_host.h"
#include "support/temp_dir.h"

namespace pellum {
namespace {

namespace fs = std::filesystem;
using testing::FakeHost;
using testing::read_all;
using testing::TempDir;

std::string digest_of(std::string_view bytes) {
  Sha256 hasher;
  hasher.update(bytes);
  return hasher.hex_digest();
}

// Forwards to the real journal and ends the process with SIGKILL where told:
// the moment a program can be killed in.
class KillingJournal final : public BatchJournal {
 public:
  // BeforeNamesNoted strikes when the files already have their archive names but the journal has
  // not been told, so a replay has to work out the names from the disk.
  enum class At { Never, BeforeNamesNoted };
  KillingJournal(JournalWriter& inner, At at) : inner_(inner), at_(at) {}
  Result<void> planned(std::uint32_t seq, const std::vector<PlannedFile>& files) override {
    return inner_.planned(seq, files);
  }
  Result<void> hashed(const std::vector<HashedFile>& files) override { return inner_.hashed(files); }
  void named(const std::vector<std::string>& names) override {
    // SIGKILL cannot be caught: no destructor runs and no buffer is flushed, so what the next
    // start finds is just what had already reached the files.
    if (at_ == At::BeforeNamesNoted) ::raise(SIGKILL);
    inner_.named(names);
  }
  void abandoned() override { inner_.abandoned(); }

 private:
  // Held by reference, so the writer has to outlive this wrapper.
  JournalWriter& inner_;
  At at_;
};

class JournalReplay : public ::testing::Test {
 protected:
  fs::path root() const { return dir.path() / "Lab"; }
  fs::path archive_dir() const { return root() / "P" / "WB" / "20261113"; }
  // The 1 is the first sequence number, so three files are named with 01, 02 and 03 in the order
  // of their paths.
  ArchiveBatch batch(std::vector<std::string> paths) const {
    return {root().string(), "P", "WB", "20261113", 1, std::move(paths)};
  }
  // The first id names the journal file: b_1 gives batch-b_1.jsonl. The codes and date have to
  // match those in batch().
  JournalWriter writer(const std::string& id = "b_1") const {
    return JournalWriter(root(), {id, "p_1", "e_1"}, "P", "WB", "20261113");
  }
  // Sizes are 3 bytes, 3 MiB and 0 bytes: a small file, one large enough to be interrupted half
  // way, and an empty one. They lie outside root(), so clearing the root between cases leaves them
  // alone.
  std::vector<std::string> three_files() const {
    return {dir.write("in/a.txt", "abc"), dir.write("in/b.bin", std::string(3 << 20, 'b')), dir.write("in/c.txt", "")};
  }
  // A missing folder gives an empty set, so an empty result means no journal, whether or not the
  // folder was ever made.
  std::set<std::string> journal_listing() const {
    std::set<std::string> names;
    if (fs::exists(journal_folder(root())))
      for (const auto& entry : fs::directory_iterator(journal_folder(root()))) names.insert(entry.path().filename().string());
    return names;
  }
  static std::vector<std::string> names_of(const InterruptedBatch& batch) {
    std::vector<std::string> names;
    for (const auto& file : batch.archived) names.push_back(file.name);
    return names;
  }
  // Runs a batch with a journal in a child process that is killed where told.
  void run_killed(const std::vector<std::string>& files, std::function<void(CopyOptions&)> kill_in_progress,
                  KillingJournal::At at, bool kill_after) {
    // The child is a copy of the test process, so it has to leave by a signal or _exit; returning
    // would run the remaining tests and the destructor of the shared TempDir a second time.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      JournalWriter journal = writer();
      KillingJournal killing(journal, at);
      CopyOptions options;
      options.journal = &killing;
      if (kill_in_progress) kill_in_progress(options);
      const auto copied = copy_into_archive(batch(files), options);
      // The copy has succeeded and its journal is still there: the moment between the end of a
      // batch and the saving of its records.
      if (kill_after && copied) ::raise(SIGKILL);
      ::_exit(copied ? 0 : 1);
    }
    int status = 0;
    // Waits until the child is gone, so that its open files are released before the test looks at
    // the journal.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child that runs to its end exits with 0 or 1, which is no signal, so a kill point that was
    // never reached fails the test here.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child was not killed";
  }
  TempDir dir;
};

// The program ends at each step of a batch; a start after it knows which of
// the batch's files reached their archive names with the content copied.
TEST_F(JournalReplay, AKilledBatchIsKnownAtTheNextStartWhateverTheStep) {
  struct Case {
    const char* when;
    std::function<void(CopyOptions&)> in_progress;
    KillingJournal::At at;
    bool after;
    std::vector<std::string> archived;
    std::uint64_t unfinished;
  };
  const auto while_copying = [](CopyOptions& options) {
    options.progress = [](const ArchiveProgress& p) {
      // The first file has 3 bytes, so one file done and more than 3 bytes copied means the second
      // file is under way. The first one has no archive name yet, which is why all three count as
      // unfinished.
      if (p.files_done == 1 && p.bytes_done > 3) ::raise(SIGKILL);
    };
  };
  const std::vector<Case> cases = {
      {"while copying the second file", while_copying, KillingJournal::At::Never, false, {}, 3},
      // The first name is taken by a file of other content: its copy took the next free one.
      {"once named, before the names were noted", {}, KillingJournal::At::BeforeNamesNoted, false,
       {"P_WB_20261113_01_1.txt", "P_WB_20261113_02.bin", "P_WB_20261113_03.txt"}, 0},
      {"after the batch, before its records were saved", {}, KillingJournal::At::Never, true,
       {"P_WB_20261113_01_1.txt", "P_WB_20261113_02.bin", "P_WB_20261113_03.txt"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    fs::remove_all(root());
    // Takes the first file's name, so the batch has to move on to P_WB_20261113_01_1.txt, and the
    // replay must not mistake this file for the batch's own.
    dir.write("Lab/P/WB/20261113/P_WB_20261113_01.txt", "someone else's");
    const auto files = three_files();
    run_killed(files, c.in_progress, c.at, c.after);

    // A new object with nothing held plays the program at its next start.
    ArchiveJournals journals;
    const auto found = journals.interrupted(root());
    ASSERT_TRUE(found) << found.error().text;
    ASSERT_EQ(found->size(), 1u);
    const InterruptedBatch& batch = found->front();
    EXPECT_EQ(batch.ids.batch, "b_1");
    EXPECT_EQ(batch.ids.project, "p_1");
    EXPECT_EQ(batch.ids.experiment, "e_1");
    EXPECT_EQ(batch.folder, archive_dir().string());
    EXPECT_EQ(names_of(batch), c.archived);
    EXPECT_EQ(batch.unfinished, c.unfinished);
    EXPECT_TRUE(batch.changed.empty());
    // The case killed while copying has no archived files, so indexing them would run past the
    // end.
    if (!batch.archived.empty()) {
      EXPECT_EQ(batch.archived[0].orig_name, "a.txt");
      EXPECT_EQ(batch.archived[0].size, 3u);
      EXPECT_EQ(batch.archived[0].sha256, digest_of("abc"));
      EXPECT_EQ(batch.archived[1].path, (archive_dir() / "P_WB_20261113_02.bin").string());
    }
    EXPECT_EQ(read_all(archive_dir() / "P_WB_20261113_01.txt"), "someone else's") << "nothing there is touched";

    ASSERT_TRUE(journals.finish(root(), "b_1"));
    EXPECT_TRUE(journal_listing().empty());
  }
}

// A journal stays with the program that holds it; the same program answers
// it again (a page that started anew), another one leaves it alone.
TEST_F(JournalReplay, AJournalHeldByARunningProgramIsLeftToIt) {
  JournalWriter journal = writer();
  CopyOptions options;
  options.journal = &journal;
  ASSERT_TRUE(copy_into_archive(batch(three_files()), options));
  ArchiveJournals mine;
  // Hands the journal over from the writer, which is no longer open afterwards.
  mine.hold(journal);
  EXPECT_FALSE(journal.open());

  // A second object in the same process is enough to play another program. It gets an empty list
  // rather than an error, but finishing the batch is refused.
  ArchiveJournals another;
  const auto theirs = another.interrupted(root());
  ASSERT_TRUE(theirs) << theirs.error().text;
  EXPECT_TRUE(theirs->empty());
  const auto refused = another.finish(root(), "b_1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "归档日志正由另一个程序使用");

  // Asking does not use the journal up: the holder gets the same three files both times, until it
  // calls finish.
  for (int time = 0; time < 2; ++time) {
    const auto again = mine.interrupted(root());
    ASSERT_TRUE(again) << again.error().text;
    ASSERT_EQ(again->size(), 1u);
    EXPECT_EQ(again->front().archived.size(), 3u);
  }
  ASSERT_TRUE(mine.finish(root(), "b_1"));
  EXPECT_TRUE(journal_listing().empty());
  EXPECT_TRUE(mine.finish(root(), "b_1")) << "a batch without a journal has nothing to finish";
  EXPECT_FALSE(mine.finish(root(), "../b_1")) << "an id is never a path";
}

// A file changed or removed after the batch named it is no record of it.
TEST_F(JournalReplay, FilesChangedOrGoneSinceAreNotTakenForTheBatchs) {
  {
    JournalWriter journal = writer();
    CopyOptions options;
    options.journal = &journal;
    ASSERT_TRUE(copy_into_archive(batch(three_files()), options));
    // Ends here without holding or finishing it, as a killed program does.
  }
  // "abd" is as long as the "abc" that was copied, so the size cannot give the change away; the
  // content has to be compared.
  dir.write("Lab/P/WB/20261113/P_WB_20261113_01.txt", "abd");
  fs::remove(archive_dir() / "P_WB_20261113_02.bin");
  ArchiveJournals journals;
  const auto found = journals.interrupted(root());
  ASSERT_TRUE(found) << found.error().text;
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(names_of(found->front()), std::vector<std::string>{"P_WB_20261113_03.txt"});
  EXPECT_EQ(found->front().changed, std::vector<std::string>{(archive_dir() / "P_WB_20261113_01.txt").string()});
  // The three files split into one archived, one changed and one unfinished, the last being the
  // removed P_WB_20261113_02.bin.
  EXPECT_EQ(found->front().unfinished, 1u);
  EXPECT_EQ(read_all(archive_dir() / "P_WB_20261113_01.txt"), "abd");
}

// A journal that cannot be read is kept byte for byte under another name and
// reported once, with why; nothing is taken from it.
TEST_F(JournalReplay, AnUnreadableJournalIsKeptAsideAndReportedOnce) {
  // A valid plan line for batch b_2. Stored below under the file name of b_1, it can be refused
  // for that mismatch alone.
  const std::string plan = journal_plan_line({{"b_2", "p", "e"}, "P", "WB", "20261113", 1, 1, {}});
  struct Case {
    const char* what;
    std::string id;
    std::function<void(const fs::path&)> make;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"garbage", "b_1", [](const fs::path& p) { std::ofstream(p, std::ios::binary) << "\x89PNG\r\n\x1a\nrest\n{}\n"; },
       "归档日志第 1 行不是 JSON："},
      {"another batch's journal under this name", "b_1", [&](const fs::path& p) { std::ofstream(p) << plan; },
       "归档日志的批次编号与文件名不符"},
      {"past the size a journal can have", "b_3",
       [](const fs::path& p) {
         std::ofstream(p) << "{";
         // One byte past the limit.
         fs::resize_file(p, kJournalMaxBytes + 1);  // sparse: costs no disk
       },
       "归档日志超过 256 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root());
    fs::create_directories(journal_folder(root()));
    const fs::path file = journal_file(root(), c.id);
    c.make(file);
    // The oversized file is not read into memory; its empty string here skips the byte comparison
    // below.
    const auto before = fs::file_size(file) <= (1 << 20) ? read_all(file) : std::string();

    ArchiveJournals journals;
    const auto found = journals.interrupted(root());
    ASSERT_TRUE(found) << found.error().text;
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(found->front().ids.batch, c.id);
    // Compared by its beginning, as the JSON case goes on with further text after the colon.
    EXPECT_TRUE(found->front().error.starts_with(c.error)) << found->front().error;
    const std::string kept = "batch-" + c.id + ".jsonl.unreadable";
    EXPECT_EQ(found->front().kept_as, kept);
    // The set holds one name, so the journal was renamed and not copied: the original name is
    // gone.
    EXPECT_EQ(journal_listing(), std::set<std::string>{kept});
    if (!before.empty()) {
      EXPECT_EQ(read_all(journal_folder(root()) / kept), before);
    }
    EXPECT_TRUE(journals.interrupted(root())->empty()) << "reported once";
  }
}

// A program that ended before the journal's first line was on the disk had
// copied nothing: such a journal goes without a word.
TEST_F(JournalReplay, AJournalWithoutItsFirstLineIsRemoved) {
  const std::string plan = journal_plan_line({{"b_1", "p", "e"}, "P", "WB", "20261113", 1, 1, {}});
  // An empty file, half of the line and 512 zero bytes: none holds a whole first line. Such a file
  // is deleted without a report, unlike the garbage in the test above, which is kept aside.
  for (const std::string& text : {std::string(), plan.substr(0, plan.size() / 2), std::string(512, '\0')}) {
    fs::create_directories(journal_folder(root()));
    std::ofstream(journal_file(root(), "b_1"), std::ios::binary) << text;
    ArchiveJournals journals;
    const auto found = journals.interrupted(root());
    ASSERT_TRUE(found) << found.error().text;
    EXPECT_TRUE(found->empty());
    EXPECT_TRUE(journal_listing().empty());
  }
}

// A batch that fails takes its journal with it; a journal that cannot be
// written stops the batch before the first copy.
TEST_F(JournalReplay, NoBatchRunsWithoutItsJournalAndNoneOutlivesAFailedBatch) {
  {
    JournalWriter journal = writer();
    CopyOptions options;
    options.journal = &journal;
    // Returns the errno to fail with, or 0 to go on. The name is that of the source file, so only
    // the write of b.bin fails.
    options.fault = [](CopyStep step, std::string_view name) { return step == CopyStep::Write && name == "b.bin" ? EIO : 0; };
    const auto failed = copy_into_archive(batch(three_files()), options);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(journal_listing().empty());
    EXPECT_TRUE(fs::is_empty(archive_dir()));
  }
  fs::remove_all(root());
  // A plain file at this path keeps the folder for the journal from being created.
  dir.write("Lab/.pellum-lab", "a file where the record folder belongs");
  JournalWriter journal = writer();
  CopyOptions options;
  options.journal = &journal;
  const auto refused = copy_into_archive(batch(three_files()), options);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text.starts_with("写入归档日志失败：")) << refused.error().text;
  // The archive folder itself does exist by now, since is_empty throws for a missing path.
  EXPECT_TRUE(fs::is_empty(archive_dir())) << "nothing was copied";
}

// The commands as the page calls them: the journal stays until the page says
// the records are saved; ids that could be paths are refused.
TEST_F(JournalReplay, CommandsKeepTheJournalUntilTheRecordsAreSaved) {
  FakeHost host;
  // Runs the work on the calling thread, so each command has finished by the time call returns.
  Dispatcher dispatcher{host, [](std::function<void()> work) { work(); }};
  CancelRegistry copies, verifies;
  ArchiveJournals journals;
  register_archive_commands(dispatcher, copies, verifies, journals);
  const auto call = [&](std::string_view name, const Json& args) { return testing::call_now(dispatcher, name, args); };
  Json args = {{"root", root().string()}, {"projectCode", "P"}, {"tplCode", "WB"}, {"date", "20261113"},
               {"startSeq", 1}, {"paths", three_files()}};
  args["journal"] = {{"batch", "b_7"}, {"project", "p_1"}, {"experiment", "e_1"}};
  const auto copied = call("copy_into_archive", args);
  ASSERT_TRUE(copied) << copied.error().text;
  EXPECT_EQ(journal_listing(), std::set<std::string>{"batch-b_7.jsonl"});
  const auto again = call("archive_interrupted", {{"root", root().string()}});
  ASSERT_TRUE(again) << again.error().text;
  ASSERT_EQ(again->size(), 1u);
  EXPECT_EQ((*again)[0]["experiment"], "e_1");
  // The third file is the empty c.txt: a file of 0 bytes is recorded and found again like the
  // others.
  EXPECT_EQ((*again)[0]["files"][2]["name"], "P_WB_20261113_03.txt");
  ASSERT_TRUE(call("archive_journal_done", {{"root", root().string()}, {"batch", "b_7"}}));
  EXPECT_TRUE(journal_listing().empty());

  // Only the batch id changes, so the refusal comes from the id and not from another argument.
  args["journal"]["batch"] = "../../escape";
  const auto refused = call("copy_into_archive", args);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text.starts_with("invalid args `journal` for command `copy_into_archive`")) << refused.error().text;
  const auto bad_done = call("archive_journal_done", {{"root", root().string()}, {"batch", "a/b"}});
  ASSERT_FALSE(bad_done);
  args.erase("journal");
  ASSERT_TRUE(call("copy_into_archive", args)) << "a batch recorded at once needs no journal";
  EXPECT_TRUE(journal_listing().empty());
}

}  // namespace
}  // namespace pellum
