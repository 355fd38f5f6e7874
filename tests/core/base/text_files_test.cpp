/*
 * Exercises lossy UTF-8 decoding, the bounded text reader and the text writer against real files
 * in a temporary directory. Reader cases concentrate on the byte limit, where a character may be
 * cut, and on paths that are not regular files. Writer cases check the returned path or exact
 * error text and then look at the disk itself: what the target holds, and which names remain
 * beside it. That second look is what shows that a refused or failed write left no stray file and
 * did not touch the old content.
 */
#include "core/base/text_files.h"
#include "core/base/utf8_text.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace pellum {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

constexpr std::string_view kFFFD = "\xEF\xBF\xBD";

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}


void put(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as an empty string, so comparing with non-empty content also
// proves that the file exists.
std::string get(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Sorted because directory_iterator gives entries in no specified order. Links are listed under
// their own names, and hidden files are included, so a leftover temporary file would show.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// ---- decoding ---------------------------------------------------------------

TEST(DecodeUtf8Lossy, ReplacesEachMaximalInvalidSubsequence) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string expected;
  };
  const std::string r(kFFFD);
  // A sequence that starts validly but breaks off becomes one U+FFFD: F0 9F 98 before z gives one.
  // Where the second byte is already impossible, each byte is replaced by itself: after E0 only A0
  // to BF may follow, so E0 80 AF gives three, and ED A0 80 likewise.
  const std::vector<Case> cases = {
      {"ascii and CJK pass through", "a,b 中文 😀", "a,b 中文 😀"},
      {"byte-order mark is kept", "\xEF\xBB\xBF" "id", "\xEF\xBB\xBF" "id"},
      {"Latin-1 bytes", "caf\xE9 na\xEFve", "caf" + r + " na" + r + "ve"},
      {"character cut at the end", "ab\xE4\xB8", "ab" + r},
      {"cut character followed by ASCII keeps the ASCII", "\xE4\xB8x", r + "x"},
      {"lone continuation bytes", "\x80\xBF", r + r},
      {"overlong two-byte form", "\xC0\xAF", r + r},
      {"overlong three-byte form", "\xE0\x80\xAF", r + r + r},
      {"surrogate", "\xED\xA0\x80", r + r + r},
      {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"bytes never valid", "\xF5\xFE\xFF", r + r + r},
      {"valid prefix of four-byte form then ASCII", "\xF0\x9F\x98z", r + "z"},
      {"largest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_utf8_lossy(c.bytes), c.expected) << c.what;
}

// ---- read_text ----------------------------------------------------------------

TEST(ReadTextPrefix, KeepsTheFirst256KiBAndDecodesThem) {
  const std::string r(kFFFD);
  const std::string log_line = "2026-11-13 12:00:00 qPCR run 42 ok\n";  // 35 bytes
  const std::string big_log = repeat(log_line, 1'000'000 / log_line.size());
  struct Case {
    const char* what;
    std::string bytes;
    std::string expected;
  };
  // The limit counts bytes read, not bytes returned. With 262143 letters, only the first byte of 中
  // fits, and its three-byte replacement makes the result 262146 bytes long. With 262141 letters,
  // 中 fits exactly and 文 vanishes without a replacement. The big log is cut in the middle of a
  // line, since 262144 is not a multiple of 35.
  const std::vector<Case> cases = {
      {"1 MB log gives exactly its first 262144 bytes", big_log, big_log.substr(0, kReadTextLimit)},
      {"character cut by the limit ends as U+FFFD", std::string(kReadTextLimit - 1, 'a') + "中文",
       std::string(kReadTextLimit - 1, 'a') + r},
      {"character ending exactly at the limit is whole", std::string(kReadTextLimit - 3, 'a') + "中文",
       std::string(kReadTextLimit - 3, 'a') + "中"},
      {"empty file", "", ""},
      {"UTF-8 CSV with byte-order mark", "\xEF\xBB\xBF样品,Ct\nA1,21.3\n", "\xEF\xBB\xBF样品,Ct\nA1,21.3\n"},
      {"Latin-1 CSV", "sample,\xB5g\n", "sample," + r + "g\n"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    // Each case reuses this name; put truncates the file, so nothing of the case before remains.
    const fs::path file = dir.path() / "data.txt";
    put(file, c.bytes);
    auto text = read_text_prefix(file.string());
    ASSERT_TRUE(text.has_value()) << c.what << ": " << text.error().text;
    EXPECT_EQ(text->size(), c.expected.size()) << c.what;
    // EXPECT_TRUE on the comparison keeps a failure from printing both texts, which can be 256 KiB
    // each; the size check above gives the first hint.
    EXPECT_TRUE(*text == c.expected) << c.what;
  }
}

TEST(ReadTextPrefix, FailsWithTheSystemsDescription) {
  TempDir dir;
  const fs::path fifo = dir.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* what;
    std::string path;
    std::string error;
  };
  // The length 4 passed to std::string keeps the NUL and the b after it. As a C string the path
  // would end at "/a", so it has to be refused before it reaches a system call.
  const std::vector<Case> cases = {
      {"missing file", (dir.path() / "gone.csv").string(), "No such file or directory (os error 2)"},
      {"directory", dir.path().string(), "Is a directory (os error 21)"},
      // Would block forever if opened for a blocking read.
      {"named pipe", fifo.string(), "不是普通文件"},
      {"NUL inside the path", dir.path().string() + std::string("/a\0b", 4), "路径中含有空字符"},
  };
  for (const auto& c : cases) {
    auto text = read_text_prefix(c.path);
    ASSERT_FALSE(text.has_value()) << c.what;
    EXPECT_EQ(text.error().text, c.error) << c.what;
  }
}

// ---- write_text -----------------------------------------------------------------

TEST(WriteTextFile, CreatesTheRootAndWritesTheExactBytes) {
  TempDir dir;
  // Neither "out" nor "new" exists yet, so the writer has to create more than one level of the
  // root.
  const fs::path root = dir.path() / "out" / "new";
  auto path = write_text_file(root.string(), "r.txt", "abc");
  ASSERT_TRUE(path.has_value()) << path.error().text;
  EXPECT_EQ(*path, (root / "r.txt").string());
  EXPECT_EQ(get(root / "r.txt"), "abc");

  // UTF-8 without a byte-order mark, and a root given with a trailing separator.
  auto again = write_text_file(root.string() + "/", "报告.txt", "实验");
  ASSERT_TRUE(again.has_value()) << again.error().text;
  EXPECT_EQ(*again, (root / "报告.txt").string());
  EXPECT_EQ(get(root / "报告.txt"), "实验");
}

TEST(WriteTextFile, NameWithDirectoryLevelsNeedsThemToExist) {
  TempDir dir;
  // Unlike the root, directories inside the name are not created: a missing "sub" is an error and
  // stays missing.
  auto missing = write_text_file(dir.path().string(), "sub/r.txt", "x");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text, "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(dir.path() / "sub"));

  fs::create_directory(dir.path() / "sub");
  // A "." level is accepted within a name, whereas ".." is refused wherever it stands.
  auto present = write_text_file(dir.path().string(), "sub/./r.txt", "x");
  ASSERT_TRUE(present.has_value()) << present.error().text;
  EXPECT_EQ(get(dir.path() / "sub" / "r.txt"), "x");
}

TEST(WriteTextFile, RefusesNamesThatLeaveTheRoot) {
  TempDir dir;
  const fs::path root = dir.path() / "root";
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(root / "sub");
  fs::create_directories(outside);
  // The name "link/escape.txt" has no ".." and is relative, so only resolving the link reveals
  // that it leaves the root.
  fs::create_directory_symlink(outside, root / "link");
  const std::string absolute = (outside / "abs.txt").string();
  struct Case {
    const char* what;
    std::string name;
    std::string error;
  };
  // "sub/../r.txt" is refused although it would end up inside the root: the rule looks at the
  // name's parts, not at where they lead. The last name holds both a NUL and "..", and the NUL is
  // what gets reported.
  const std::vector<Case> cases = {
      {"absolute", absolute, "文件名必须是相对路径：" + absolute},
      {"parent", "../escape.txt", "文件名不能包含“..”：../escape.txt"},
      {"parent after a level", "sub/../../escape.txt", "文件名不能包含“..”：sub/../../escape.txt"},
      {"parent that stays inside", "sub/../r.txt", "文件名不能包含“..”：sub/../r.txt"},
      {"linked directory pointing outside", "link/escape.txt", "文件名指向目录之外：link/escape.txt"},
      {"empty", "", "文件名为空"},
      {"directory form", "sub/", "文件名必须指向一个文件：sub/"},
      {"current directory", ".", "文件名必须指向一个文件：."},
      {"NUL inside", std::string("ok.txt\0/../x", 12), "路径中含有空字符"},
  };
  for (const auto& c : cases) {
    auto path = write_text_file(root.string(), c.name, "x");
    ASSERT_FALSE(path.has_value()) << c.what;
    EXPECT_EQ(path.error().text, c.error) << c.what;
  }
  // The error texts alone would not show a file written before the refusal, so every place a name
  // could have reached is checked for new entries.
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"outside", "root"}));
  EXPECT_EQ(names_in(root), (std::vector<std::string>{"link", "sub"}));
  EXPECT_TRUE(fs::is_empty(root / "sub"));
}

TEST(WriteTextFile, ReplacesAWholeFileAndKeepsItsPermissions) {
  TempDir dir;
  const fs::path file = dir.path() / "notes.md";
  // The old content is far longer than the new, so any of it left behind would show in the
  // comparison below.
  put(file, std::string(10'000, 'o'));
  // Mode 0640 differs from the usual 0644 or 0600 of a newly created file, so a replacement that
  // did not copy the old mode would be noticed.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  auto path = write_text_file(dir.path().string(), "notes.md", "short");
  ASSERT_TRUE(path.has_value()) << path.error().text;
  EXPECT_EQ(get(file), "short");
  EXPECT_EQ(fs::status(file).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"notes.md"});
}

TEST(WriteTextFile, ReplacesALinkItselfInsteadOfWritingThroughIt) {
  TempDir dir;
  const fs::path root = dir.path() / "root";
  fs::create_directory(root);
  put(dir.path() / "secret.txt", "keep");
  fs::create_symlink(dir.path() / "secret.txt", root / "r.txt");

  auto path = write_text_file(root.string(), "r.txt", "new");
  ASSERT_TRUE(path.has_value()) << path.error().text;
  // Opening the name for writing would follow the link and overwrite this file; instead the link
  // gives way to a regular file.
  EXPECT_EQ(get(dir.path() / "secret.txt"), "keep");
  EXPECT_FALSE(fs::is_symlink(root / "r.txt"));
  EXPECT_EQ(get(root / "r.txt"), "new");
}

TEST(WriteTextFile, FailedWriteLeavesTheOldFileWhole) {
  TempDir dir;
  const fs::path file = dir.path() / "result.csv";
  const std::string old_content = "id,value\n1,2\n";
  put(file, old_content);

  // A file-size limit makes the write fail part-way, as a full disk would.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
  // soft one again afterwards.
  rlimit small = saved;
  small.rlim_cur = 4096;
  // Going past the limit raises SIGXFSZ, which ends the process by default. With the signal
  // ignored, the write returns EFBIG instead, so this has to come before the limit is set.
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto path = write_text_file(dir.path().string(), "result.csv", std::string(100'000, 'n'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  // The limit and the signal handling belong to the whole process, so both are restored before the
  // assertions, which may leave the test early.
  std::signal(SIGXFSZ, previous);

  ASSERT_FALSE(path.has_value());
  EXPECT_EQ(path.error().text, "File too large (os error 27)");
  EXPECT_EQ(get(file), old_content);
  // The partly written output must be gone too, not just kept away from the target.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"result.csv"});
}

TEST(WriteTextFile, TargetThatIsADirectoryFailsAndStaysADirectory) {
  TempDir dir;
  fs::create_directory(dir.path() / "taken");
  put(dir.path() / "taken" / "inner.txt", "inner");
  auto path = write_text_file(dir.path().string(), "taken", "x");
  ASSERT_FALSE(path.has_value());
  EXPECT_EQ(path.error().text, "Is a directory (os error 21)");
  EXPECT_EQ(get(dir.path() / "taken" / "inner.txt"), "inner");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"taken"});
}

TEST(WriteTextFile, RootBlockedByAFileFailsWithTheSystemsDescription) {
  TempDir dir;
  put(dir.path() / "plain", "file");
  // The root is once the plain file itself and once a path beneath it; both must give the same
  // error.
  for (const fs::path& root : {dir.path() / "plain", dir.path() / "plain" / "deeper"}) {
    auto path = write_text_file(root.string(), "r.txt", "x");
    ASSERT_FALSE(path.has_value()) << root;
    EXPECT_EQ(path.error().text, "Not a directory (os error 20)") << root;
  }
  EXPECT_EQ(get(dir.path() / "plain"), "file");
}

}  // namespace
}  // namespace pellum
