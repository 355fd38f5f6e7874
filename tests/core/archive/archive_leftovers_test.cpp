// What killed copies and imports leave under an archive root: found by name,
// removed when no live process holds its writer's lock, reported otherwise.
#include "core/archive/archive_leftovers.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <zip.h>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "core/archive/archive_copy.h"
#include "core/archive/staging_folder.h"
#include "core/export/eln_commands.h"
#include "support/export_test_support.h"
#include "support/fake_host.h"
#include "support/lock_holder.h"
#include "support/temp_dir.h"

namespace pellum {
namespace {

namespace fs = std::filesystem;
using testing::FakeHost;
using testing::LockHolder;
using testing::TempDir;

// path relative to the root -> {size, in use, removed}
struct Seen {
  std::uint64_t bytes;
  // A view, not a copy: the text it points to has to outlive the entry.
  std::string_view kind;
  bool in_use;
  bool removed;
  bool operator==(const Seen&) const = default;
};
// Keyed by relative path, so results compare equal whatever order the sweep found them in and
// wherever the temporary folder lies. An error on any leftover fails the test here, which is why
// Seen has no field for it.
std::map<std::string, Seen> by_path(const fs::path& root, const std::vector<Leftover>& found) {
  std::map<std::string, Seen> out;
  for (const auto& l : found) {
    EXPECT_TRUE(l.error.empty()) << l.path << ": " << l.error;
    out[fs::relative(l.path, root).string()] = {l.bytes, l.kind, l.in_use, l.removed};
  }
  return out;
}

// Lists files but not directories, so a folder left behind empty does not show and needs a check
// of its own.
std::set<std::string> files_under(const fs::path& root) {
  std::set<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (!entry.is_directory()) out.insert(fs::relative(entry.path(), root).string());
  return out;
}

TEST(ArchiveLeftovers, StaleOnesGoAndThoseALiveProcessHoldsStayShownInUse) {
  TempDir dir;
  const fs::path root = dir.path() / "Lab";
  // Left by writers that were killed: no process holds their locks.
  dir.write("Lab/.pellum-import-11/0/0/gel.tif", std::string(3000, 'g'));
  dir.write("Lab/.pellum-import-11/0/1/notes.txt", "abc");
  dir.write("Lab/P/WB/20261113/.pellum-part-Ab12Cd", std::string(2000, 'p'));
  // Being written by another running instance, which holds the locks.
  dir.write("Lab/.pellum-import-22/0/0/a.bin", std::string(10, 'a'));
  dir.write("Lab/Q/IF/20261114/.pellum-part-Zz99Yy", std::string(20, 'q'));
  // The two kinds are locked at different places: an import by its own staging folder, a copy by
  // the date folder that holds its temporary file. Locking the date folder therefore marks the
  // part files in it as in use.
  LockHolder importing(root / ".pellum-import-22");
  LockHolder copying(root / "Q/IF/20261114");
  ASSERT_TRUE(importing.locked() && copying.locked());
  // Everything else stays, whatever it is called.
  const std::set<std::string> others = {
      "P/WB/20261113/P_WB_20261113_01.png", "P/WB/20261113/.pellum-partial", "P/WB/20261113/sub/.pellum-part-deeper",
      "P/WB/.pellum-part-shallow", ".pellum-part-in-root", ".pellum-import", "notes.pellum-import-1",
      "P/WB/20261113/.pellum-import-3",
  };
  // These names are near misses. Some have almost the right prefix, others the right name at the
  // wrong depth: a part file counts only directly in a date folder, three levels below the root,
  // and an import folder only directly in the root.
  for (const auto& name : others) dir.write("Lab/" + name, "keep");

  // The size of an import folder is the sum of the files below it: 3000 bytes of gel.tif and 3 of
  // notes.txt make 3003.
  const std::map<std::string, Seen> all = {
      {".pellum-import-11", {3003, kImportLeftoverKind, false, false}},
      {".pellum-import-22", {10, kImportLeftoverKind, true, false}},
      {"P/WB/20261113/.pellum-part-Ab12Cd", {2000, kCopyLeftoverKind, false, false}},
      {"Q/IF/20261114/.pellum-part-Zz99Yy", {20, kCopyLeftoverKind, true, false}},
  };
  const auto everything = files_under(root);
  EXPECT_EQ(by_path(root, sweep_archive_root(root, Sweep::Report)), all);
  EXPECT_EQ(files_under(root), everything) << "a report removes nothing";

  // Removing must find the same four leftovers with the same sizes as the report did; only the
  // removed flag of the two unlocked ones changes.
  auto removed = all;
  removed[".pellum-import-11"].removed = true;
  removed["P/WB/20261113/.pellum-part-Ab12Cd"].removed = true;
  EXPECT_EQ(by_path(root, sweep_archive_root(root, Sweep::Remove)), removed);
  std::set<std::string> left = others;
  left.insert({".pellum-import-22/0/0/a.bin", "Q/IF/20261114/.pellum-part-Zz99Yy"});
  EXPECT_EQ(files_under(root), left);
  // files_under would not notice an emptied staging folder, so the folder itself is looked for.
  EXPECT_FALSE(fs::exists(root / ".pellum-import-11"));

  // Once the other instance is gone, so are its leftovers.
  importing.kill();
  copying.kill();
  const auto last = by_path(root, sweep_archive_root(root, Sweep::Remove));
  // Only the two that were in use are left to find, as the sweep before removed the others.
  EXPECT_EQ(last.size(), 2u);
  for (const auto& [path, seen] : last) EXPECT_TRUE(seen.removed && !seen.in_use) << path;
  EXPECT_EQ(files_under(root), others);

  // A root that does not exist yields an empty result, not an error.
  EXPECT_TRUE(sweep_archive_root(dir.path() / "nowhere", Sweep::Remove).empty());
  EXPECT_TRUE(sweep_archive_root("Lab", Sweep::Remove).empty()) << "a relative root names no folder of ours";
}

// The command the page calls at start, through the command harness.
TEST(ArchiveLeftovers, TheHarnessClearsThemAndAnswersWhatItFound) {
  TempDir dir;
  const fs::path root = dir.path() / "Lab";
  dir.write("Lab/.pellum-import-5/0/0/a.bin", std::string(4096, 'a'));
  // Runs the command in a process of its own, with its arguments as one JSON text. The cache
  // folder is pointed into the temporary directory so that the run stays out of the user's cache.
  const auto run = testing::run_process({PELLUM_CMD_BINARY, "clear_leftovers", Json({{"root", root.string()}}).dump()},
                                        {{"XDG_CACHE_HOME", (dir.path() / "cache").string()}});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  // The whole answer is compared, so a renamed, missing or additional member fails the test.
  const Json expected = {{"ok", true},
                         {"value", Json::array({{{"path", (root / ".pellum-import-5").string()}, {"kind", "import"},
                                                 {"size", 4096}, {"in_use", false}, {"removed", true}}})}};
  EXPECT_EQ(Json::parse(run.out), expected);
  EXPECT_FALSE(fs::exists(root / ".pellum-import-5"));
}

// A FakeHost that runs `on_progress` for every progress report of a job.
class ProgressHost : public FakeHost {
 public:
  std::function<void(const std::string&)> on_progress;
  // The hook runs before the script is passed on, on the thread that reports. A hook that blocks
  // therefore stops the job at that point, and one that kills the process leaves the job
  // unfinished.
  void eval_in_page(std::string script) override {
    if (on_progress && script.find("\"state\":\"progress\"") != std::string::npos) on_progress(script);
    FakeHost::eval_in_page(std::move(script));
  }
};

// Writes a small archive with two entries below the folder T: the metadata, which lists a.bin as a
// part, and a.bin itself with data_bytes bytes.
std::string write_crate(const fs::path& zip, std::size_t data_bytes) {
  const std::string crate =
      R"({"@context":"https://w3id.org/ro/crate/1.1/context","@graph":[)"
      R"({"@id":"ro-crate-metadata.json","@type":"CreativeWork","about":{"@id":"./"}},)"
      R"({"@id":"./","@type":"Dataset","hasPart":[{"@id":"a.bin"}]},{"@id":"a.bin","@type":"File"}]})";
  int error = 0;
  zip_t* z = zip_open(zip.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  auto add = [&](const std::string& name, std::string content) {
    // libzip reads a buffer source only when the archive is closed, long after content is gone.
    // Hence the heap copy; the final 1 hands it to libzip, which releases it with free, so it must
    // come from malloc.
    auto* copy = static_cast<char*>(malloc(content.size()));
    memcpy(copy, content.data(), content.size());
    zip_file_add(z, name.c_str(), zip_source_buffer(z, copy, content.size(), 1), 0);
  };
  add("T/ro-crate-metadata.json", crate);
  // Bytes that do not compress, so the archive is not taken for a bomb.
  std::mt19937_64 random(42);
  // The fixed seed gives the same bytes on every run.
  std::string data(data_bytes, '\0');
  for (auto& byte : data) byte = static_cast<char>(random());
  add("T/a.bin", data);
  // The entries are written only now, so a failure to write shows here and not in add.
  EXPECT_EQ(zip_close(z), 0);
  return zip.string();
}

// The entry is named relative to the crate's own folder: a.bin, although the archive stores it as
// T/a.bin.
Json import_args(const std::string& zip, const fs::path& root) {
  return {{"path", zip},
          {"root", root.string()},
          {"experiments",
           Json::array({{{"key", "0/0"}, {"projectCode", "P"}, {"tplCode", "WB"}, {"date", "20261113"}, {"startSeq", 1},
                         {"files", Json::array({{{"entry", "a.bin"}, {"name", "a.bin"}}})}}})},
          {"job", "j"}};
}

// With the error code a root that does not exist gives an empty list where the plain constructor
// would throw.
std::vector<std::string> staging_folders(const fs::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(root, ec))
    if (is_import_staging_name(entry.path().filename().string())) out.push_back(entry.path().filename().string());
  return out;
}

// The writers themselves: a killed one leaves what the sweep removes; a live
// one's files are in use until it ends, and it ends well.
TEST(ArchiveLeftovers, KilledImportsAndCopiesLeaveWhatTheSweepRemoves) {
  TempDir dir;
  const fs::path root = dir.path() / "Lab";
  // Both inputs are made before the forks and lie outside the root, so the children find them
  // ready and the sweep never meets them.
  const std::string zip = write_crate(dir.path() / "big.eln", 6 << 20);
  const std::string source = dir.write("in/big.bin", std::string(6 << 20, 'b'));

  struct Case {
    const char* name;
    std::function<void()> run;  // in a child that kills itself part way
  };
  const Case cases[] = {
      {"import",
       [&] {
         ProgressHost host;
         JobRegistry jobs;
         // SIGKILL cannot be caught, so no destructor tidies up: the staging folder stays, while
         // the kernel closes the descriptors and with them drops the locks.
         host.on_progress = [](const std::string&) { ::raise(SIGKILL); };
         (void)testing::run_task(host, eln_import_command(jobs), import_args(zip, root));
       }},
      {"copy",
       [&] {
         CopyOptions options;
         options.progress = [](const ArchiveProgress& p) {
           // Waiting for the first counted bytes makes sure that the copy is under way and not
           // just announced.
           if (p.bytes_done > 0) ::raise(SIGKILL);
         };
         (void)copy_into_archive({root.string(), "P", "WB", "20261114", 1, {source}}, options);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // If the writer returns without being killed, the child leaves through _exit with a normal
      // status, and the WIFSIGNALED check in the parent fails.
      c.run();
      ::_exit(0);
    }
    int status = 0;
    // The child must be gone before the sweep, or its lock could still mark the leftover as in
    // use.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer was killed part way";
    const auto found = sweep_archive_root(root, Sweep::Remove);
    // Exactly one, because each round removes its own leftover before the next writer starts in
    // the same root.
    ASSERT_EQ(found.size(), 1u);
    // The std::string makes this a comparison of text; two plain char pointers would be compared
    // by address.
    EXPECT_EQ(found[0].kind, c.name == std::string("import") ? kImportLeftoverKind : kCopyLeftoverKind);
    if (found[0].kind == kImportLeftoverKind) EXPECT_GT(found[0].bytes, 0u) << "the staged part of the file";
    EXPECT_TRUE(found[0].removed);
    EXPECT_TRUE(sweep_archive_root(root, Sweep::Report).empty());
  }
  EXPECT_TRUE(staging_folders(root).empty());
}

// One step of a writer held until the test lets it go on.
class Hold {
 public:
  // Called by the writer: announces that it has arrived, then blocks. Both waits test a flag under
  // the mutex, so a release that comes first is not lost and lets the writer straight through. The
  // flags are never reset, so a Hold serves once.
  void reached() {
    std::unique_lock lock(mutex_);
    at_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
  }
  void wait_reached() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return at_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    // Both directions share one condition variable, so every waiter is woken and checks its own
    // flag.
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool at_ = false;
  bool released_ = false;
};

TEST(ArchiveLeftovers, ARunningImportOrCopyKeepsItsFilesAndFinishes) {
  TempDir dir;
  const fs::path root = dir.path() / "Lab";
  const std::string zip = write_crate(dir.path() / "big.eln", 3 << 20);
  const std::string source = dir.write("in/big.bin", std::string(3 << 20, 'b'));

  Hold import_hold;
  ProgressHost host;
  JobRegistry jobs;
  std::once_flag once;
  // Progress is reported repeatedly, but only the first report may stop the import; call_once lets
  // the later ones pass.
  host.on_progress = [&](const std::string&) { std::call_once(once, [&] { import_hold.reached(); }); };
  // Starts as a failure, so the check at the end cannot pass unless the thread has stored a real
  // result.
  Result<Json> imported = fail("not run");
  std::thread importer([&] { imported = testing::run_task(host, eln_import_command(jobs), import_args(zip, root)); });

  Hold copy_hold;
  std::once_flag copy_once;
  CopyOptions options;
  options.before_chunk = [&](const ArchiveProgress& p) {
    // Holds the copy before a later chunk, when some bytes are already counted. The source must be
    // longer than one chunk, or this point would not come and wait_reached would block for good.
    if (p.bytes_done > 0) std::call_once(copy_once, [&] { copy_hold.reached(); });
  };
  Result<CopyOutcome> copied = fail("not run");
  // The copy goes to IF/20261114 and the import to WB/20261113, so neither has to wait for the
  // other's date folder and both can be held at once.
  std::thread copier([&] { copied = copy_into_archive({root.string(), "P", "IF", "20261114", 1, {source}}, options); });

  import_hold.wait_reached();
  copy_hold.wait_reached();
  // Both writers are known to stand still in the middle of their work here, so this sweep in the
  // same process has to recognise their locks as live.
  const auto found = sweep_archive_root(root, Sweep::Remove);
  ASSERT_EQ(found.size(), 2u);
  for (const auto& l : found) {
    EXPECT_TRUE(l.in_use) << l.path;
    EXPECT_FALSE(l.removed) << l.path;
  }
  // Both must be released before the joins, which would otherwise wait forever.
  import_hold.release();
  copy_hold.release();
  importer.join();
  copier.join();

  ASSERT_TRUE(imported) << imported.error().text;
  // The import reports each experiment separately, so success of the whole command is not enough.
  EXPECT_EQ((*imported)["experiments"][0]["ok"], true) << imported->dump();
  ASSERT_TRUE(copied) << copied.error().text;
  EXPECT_EQ(fs::file_size(copied->files[0].path), 3u << 20);
  // The sweep removed nothing, so an empty list shows that the import cleared its own staging
  // folder.
  EXPECT_TRUE(staging_folders(root).empty());
  EXPECT_TRUE(sweep_archive_root(root, Sweep::Report).empty());
}

}  // namespace
}  // namespace pellum
