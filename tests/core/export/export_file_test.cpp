/*
 * Runs the export_file command from its arguments to the bytes on disk, with a fake host that
 * answers the save dialog. The command tests give the host a path, or no answer for a cancelled
 * dialog, then compare the reply, the recorded dialog requests and the folder's contents.
 * Arguments are checked before the dialog opens, and the chosen path comes back as the reply. One
 * test sends two calls through a Dispatcher on separate threads to show that neither blocks the
 * other. The last two tests drive the file replacement directly, without a command or host.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "core/base/replacement_file.h"
#include "core/export/export_commands.h"
#include "support/export_test_support.h"
#include "support/fake_host.h"
#include "support/temp_dir.h"

namespace pellum {
namespace {

namespace fs = std::filesystem;
using testing::FakeHost;
using testing::folder_entries;
using testing::read_all;
using testing::run_task;
using testing::TempDir;

// A complete, valid argument set, returned by value so that a test can change or erase single keys
// without touching another test. The extension is given without a dot, the form in which the
// dialog request is expected to carry it.
Json export_args(const std::string& content) {
  return {{"content", content}, {"defaultName", "PRJ01_实验记录_20250517.doc"}, {"filterName", "Word 文档"},
          {"ext", "doc"}};
}

TEST(ExportFile, Base64ContentIsWrittenAsItsBytes) {
  TempDir dir;
  const std::string target = (dir.path() / "记录.docx").string();
  FakeHost host;
  host.save_answer = target;
  // Sixteen base64 characters with two padding signs decode to 16 / 4 * 3 - 2 = 10 bytes.
  Json args = export_args("UEsDBAoAAAAAAA==");  // "PK\3\4\n\0\0\0\0\0"
  args["ext"] = "docx";
  args["encoding"] = "base64";
  const auto reply = run_task(host, export_file_command(), args);
  ASSERT_TRUE(reply.has_value()) << reply.error().text;
  // The length is given because the literal holds zero bytes; without it the string would end
  // after the five bytes up to the line feed.
  EXPECT_EQ(read_all(target), std::string("PK\3\4\n\0\0\0\0\0", 10));

  // The host is reused with its answer still set, so a second dialog would succeed and raise the
  // request count to 2. The count staying at 1 is what shows the early refusal.
  args["encoding"] = "hex";
  const auto refused = run_task(host, export_file_command(), args);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, FailureKind::invalid);
  EXPECT_EQ(host.save_requests.size(), 1u) << "a bad encoding is refused before any dialog";
}

TEST(ExportFile, WritesTheContentByteForByteAndRepliesThePath) {
  struct Case {
    const char* name;
    std::string content;
    // nullopt leaves the path free, so that case creates a file while the others replace one. The
    // 5000-byte case would show a leftover tail if the shorter content were written over the old
    // file without cutting it.
    std::optional<std::string> existing;  // content of a file already at the path
  };
  const Case cases[] = {
      {"chinese with LF and CRLF", "<html><body>实验记录\n第二行\r\n\t末行 no newline", std::nullopt},
      {"replaces a longer file", "<html>短</html>", std::string(5000, 'x')},
      {"empty content empties the file", "", "old content"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string target = (dir.path() / "记录.doc").string();
    if (c.existing) dir.write("记录.doc", *c.existing);
    FakeHost host;
    host.save_answer = target;

    const auto reply = run_task(host, export_file_command(), export_args(c.content));

    ASSERT_TRUE(reply.has_value()) << reply.error().text;
    EXPECT_EQ(*reply, Json(target));
    EXPECT_EQ(read_all(target), c.content);  // no BOM, no line-ending change
    // The listing must match exactly, so a temporary file left beside the document fails the test
    // too.
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"记录.doc"});
    // An ASSERT, because the next line indexes the first request and must not run on an empty
    // list.
    ASSERT_EQ(host.save_requests.size(), 1u);
    const auto& request = host.save_requests[0];
    EXPECT_EQ(request.title, "导出文件");
    EXPECT_EQ(request.default_name, "PRJ01_实验记录_20250517.doc");
    EXPECT_EQ(request.filter_name, "Word 文档");
    EXPECT_EQ(request.extensions, std::vector<std::string>{"doc"});
  }
}

TEST(ExportFile, CancelRepliesNullAndTouchesNothing) {
  TempDir dir;
  dir.write("keep.doc", "kept");
  FakeHost host;  // no save answer: the dialog was cancelled

  const auto reply = run_task(host, export_file_command(), export_args("<html>new</html>"));

  ASSERT_TRUE(reply.has_value()) << reply.error().text;
  EXPECT_TRUE(reply->is_null());
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"keep.doc"});
  EXPECT_EQ(read_all(dir.path() / "keep.doc"), "kept");
}

TEST(ExportFile, ArgumentFailureComesBeforeAnyDialog) {
  struct Case {
    std::string key;
    Json value;  // null: the key is left out
    std::string expected;
  };
  const Case cases[] = {
      {"ext", nullptr, "invalid args `ext` for command `export_file`: command export_file missing required key ext"},
      {"content", nullptr,
       "invalid args `content` for command `export_file`: command export_file missing required key content"},
      {"filterName", 7, "invalid args `filterName` for command `export_file`: invalid type: integer `7`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    TempDir dir;
    FakeHost host;
    // The host could answer, so a command that opened the dialog too early would go on to write
    // x.doc and be caught by both the request check and the folder check.
    host.save_answer = (dir.path() / "x.doc").string();
    Json args = export_args("<html>");
    if (c.value.is_null()) args.erase(c.key);
    else args[c.key] = c.value;

    const auto reply = run_task(host, export_file_command(), args);

    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().text, c.expected);
    EXPECT_TRUE(host.save_requests.empty());
    EXPECT_TRUE(folder_entries(dir.path()).empty());
  }
}

TEST(ExportFile, FailureGivesTheSystemReasonAndKeepsWhatWasThere) {
  TempDir dir;
  // A folder that carries a document's name and holds a file. The write must fail with the folder
  // and its content still in place, which is checked once after all cases.
  fs::create_directory(dir.path() / "a folder.doc");
  dir.write("a folder.doc/inside.txt", "inside");
  struct Case {
    std::string target;
    std::string expected;
  };
  // The numbers are Linux errno values: 2 for the absent parent folder, 21 for a target that is a
  // folder, and 28 from /dev/full, which opens normally but refuses the data written to it.
  const Case cases[] = {
      {(dir.path() / "missing" / "x.doc").string(), "写入文件失败：No such file or directory (os error 2)"},
      {(dir.path() / "a folder.doc").string(), "写入文件失败：Is a directory (os error 21)"},
      {"/dev/full", "写入文件失败：No space left on device (os error 28)"},  // fails part-way
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    FakeHost host;
    host.save_answer = c.target;

    const auto reply = run_task(host, export_file_command(), export_args("<html>"));

    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().text, c.expected);
  }
  // One entry means that the absent parent folder was not created on the way and that no case left
  // a temporary file here.
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"a folder.doc"});
  EXPECT_EQ(read_all(dir.path() / "a folder.doc" / "inside.txt"), "inside");
}

TEST(ExportFile, PathThatIsNotUtf8IsWrittenAsChosenAndRepliedReadably) {
  TempDir dir;
  // The byte 0xFF cannot occur in UTF-8. The escape ends at the space, since a space is no
  // hexadecimal digit.
  const std::string target = dir.str() + "/bad\xff name.xls";
  FakeHost host;
  host.save_answer = target;

  const auto reply = run_task(host, export_file_command(), export_args("<html>表</html>"));

  ASSERT_TRUE(reply.has_value()) << reply.error().text;
  // JSON text has to be valid UTF-8, so the reply shows U+FFFD for the bad byte. It is therefore
  // not the file's real name, and the next check opens the raw path.
  EXPECT_EQ(*reply, Json(dir.str() + "/bad\uFFFD name.xls"));
  EXPECT_EQ(read_all(target), "<html>表</html>");
}

// Answers a save dialog only once two are open at the same time, so the calls
// succeed only when neither waits for the other.
class TwoDialogsHost : public FakeHost {
 public:
  explicit TwoDialogsHost(fs::path folder) : folder_(std::move(folder)) {}
  std::optional<std::string> save_file(const SaveDialogRequest& request) override {
    std::unique_lock lock(both_mutex_);
    // Counted under the lock, so the two calls get 1 and 2 and their file names differ. Which call
    // gets which number depends on thread timing.
    const int mine = ++open_;
    both_open_.notify_all();
    // Waiting releases the mutex, which lets the second call in. The condition also covers a
    // notification sent before the wait began. After 20 seconds the answer is that of a cancelled
    // dialog, so calls that run one after the other fail the test and do not hang it.
    if (!both_open_.wait_for(lock, std::chrono::seconds(20), [this] { return open_ >= 2; })) return std::nullopt;
    return (folder_ / (std::to_string(mine) + "-" + request.default_name)).string();
  }

 private:
  fs::path folder_;
  std::mutex both_mutex_;
  std::condition_variable both_open_;
  // Guarded by both_mutex_ and never lowered: it counts the dialogs opened so far, so the first
  // caller still sees 2 after the second has left.
  int open_ = 0;
};

TEST(ExportFile, TwoCallsAtOnceGetTheirOwnDialogsAndReplies) {
  TempDir dir;
  TwoDialogsHost host(dir.path());
  std::vector<std::thread> threads;
  // The function given to the dispatcher decides where work runs. Here each piece gets its own
  // thread, without which the first dialog would wait for a second that could not open.
  Dispatcher dispatcher(host, [&threads](std::function<void()> work) { threads.emplace_back(std::move(work)); });
  dispatcher.add(export_file_command());
  std::promise<Result<Json>> first, second;
  Json args_a = export_args("A");
  args_a["defaultName"] = "a.doc";
  Json args_b = export_args("B");
  args_b["defaultName"] = "b.doc";
  dispatcher.call("export_file", args_a, [&](Result<Json> r) { first.set_value(std::move(r)); });
  dispatcher.call("export_file", args_b, [&](Result<Json> r) { second.set_value(std::move(r)); });
  const auto a = first.get_future().get();
  const auto b = second.get_future().get();
  // Joined before the first ASSERT, which may leave the test early: destroying a thread that is
  // still joinable ends the whole process. The promises captured by reference also stay alive
  // until the threads are done.
  for (auto& thread : threads) thread.join();

  ASSERT_TRUE(a.has_value() && a->is_string()) << (a ? a->dump() : a.error().text);
  ASSERT_TRUE(b.has_value() && b->is_string()) << (b ? b->dump() : b.error().text);
  // Read through the replied path, as the number in front of the name is not fixed. A mix-up of
  // replies between the calls would show as the wrong letter.
  EXPECT_EQ(read_all(a->get<std::string>()), "A");
  EXPECT_EQ(read_all(b->get<std::string>()), "B");
}

TEST(ReplacementFile, UnfinishedWriteLeavesTheOldFileAndNoTemporary) {
  TempDir dir;
  const auto target = dir.write("report.pdf", "the old report");
  {
    // The inner block ends the life of this object before anything marks the write as finished, so
    // its destructor has to clean up before the checks below run.
    auto file = ReplacementFile::create(target);
    ASSERT_TRUE(file.has_value());
    ASSERT_TRUE(file->write("half of a new rep").has_value());
    EXPECT_TRUE(fs::exists(file->temporary_path()));
    EXPECT_EQ(file->temporary_path().parent_path(), dir.path());
  }  // abandoned, as after a layout failure
  EXPECT_EQ(read_all(target), "the old report");
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"report.pdf"});
}

TEST(ReplacementFile, ReplacingKeepsPermissionsAndWritesThroughALink) {
  TempDir dir;
  const auto real = dir.write("data/real.xls", "old");
  ::chmod(real.c_str(), 0640);
  fs::create_symlink(real, dir.path() / "link.xls");

  // Replacing the path itself would turn the link into a plain file and leave real.xls with its
  // old text, so the link has to be followed first.
  ASSERT_TRUE(replace_file_contents(dir.path() / "link.xls", "new").has_value());

  EXPECT_TRUE(fs::is_symlink(dir.path() / "link.xls"));
  EXPECT_EQ(read_all(real), "new");
  // The mask keeps only the nine permission bits. The expected set is 0640: read and write for the
  // owner, read for the group.
  EXPECT_EQ(fs::status(real).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // Listed in the real file's folder, not the link's, since a temporary file belongs beside the
  // file being replaced.
  EXPECT_EQ(folder_entries(dir.path() / "data"), std::vector<std::string>{"real.xls"});
}

}  // namespace
}  // namespace pellum
