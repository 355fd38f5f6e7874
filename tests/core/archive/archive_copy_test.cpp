#include "core/archive/archive_copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "core/base/sha256.h"
#include "support/temp_dir.h"

namespace pellum {
namespace {

namespace fs = std::filesystem;
using testing::read_all;
using testing::TempDir;

// 0, 1, …, 250, 0, 1, … : several read chunks long.
std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(i % 251);
  return out;
}
// Read in one piece: tens of megabytes a character at a time are slow.
std::string whole_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string out(fs::file_size(path), '\0');
  in.read(out.data(), static_cast<std::streamsize>(out.size()));
  return in ? out : std::string("unreadable");
}
constexpr std::size_t kMultiChunk = 3 * (1 << 20) + 7;
constexpr const char* kMultiChunkDigest = "f578a61853ca2f4272dba551bd868420e22302fbb6d6dfc0cc80da1d2c7b779f";

class ArchiveCopy : public ::testing::Test {
 protected:
  ArchiveBatch batch(std::uint32_t start, std::vector<std::string> paths) const {
    return {(dir.path() / "Lab").string(), "P", "WB", "20261113", start, std::move(paths)};
  }
  fs::path archive_dir() const { return dir.path() / "Lab" / "P" / "WB" / "20261113"; }
  std::set<std::string> listing() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(archive_dir())) names.insert(entry.path().filename().string());
    return names;
  }
  std::vector<std::string> three_files() const {
    return {dir.write("in/a.txt", "abc"), dir.write("in/b.bin", pattern(kMultiChunk)), dir.write("in/c.txt", "")};
  }
  TempDir dir;
};

TEST_F(ArchiveCopy, RecordsCarryTheDigestOfTheBytesCopied) {
  const auto result = copy_into_archive(batch(1, three_files()));
  ASSERT_TRUE(result) << result.error().text;
  ASSERT_EQ(result->files.size(), 3u);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"P_WB_20261113_01.txt", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"P_WB_20261113_02.bin", kMultiChunkDigest},
      {"P_WB_20261113_03.txt", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(result->files[i].name, expected[i].first);
    EXPECT_EQ(result->files[i].sha256, expected[i].second) << expected[i].first;
  }
  EXPECT_EQ(read_all(archive_dir() / "P_WB_20261113_02.bin"), pattern(kMultiChunk));
  EXPECT_EQ(result->files[1].size, kMultiChunk);
  EXPECT_EQ(listing(), (std::set<std::string>{"P_WB_20261113_01.txt", "P_WB_20261113_02.bin", "P_WB_20261113_03.txt"}))
      << "no temporary file stays behind";
}

// Sizes around the alignment of direct writes, the chunk (copied by the
// reading thread itself up to it, handed to the writer beyond it) and the
// size from which copies go around the page cache: each copy is the source
// byte for byte, with the digest of those bytes.
TEST_F(ArchiveCopy, CopiesAreExactAroundEveryBoundary) {
  constexpr std::size_t kAlign = 4096, kChunk = 1 << 20, kDirect = 8 << 20;
  const std::vector<std::size_t> sizes = {0,          1,          kAlign - 1,     kAlign,          kAlign + 1,
                                          kChunk - 1, kChunk,     kChunk + 1,     kDirect - 1,     kDirect,
                                          kDirect + 1, kDirect + kAlign - 1, kDirect + kAlign, kDirect + kChunk + 513};
  std::vector<std::string> files;
  std::vector<std::string> contents;
  std::vector<std::string> digests;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    // Shifted per file, so that a chunk written at the wrong offset or into
    // the wrong file shows.
    std::string bytes = pattern(sizes[i] + i).substr(i);
    Sha256 hasher;
    hasher.update(bytes);
    digests.push_back(hasher.hex_digest());
    files.push_back(dir.write("in/f" + std::to_string(i) + ".bin", bytes));
    contents.push_back(std::move(bytes));
  }
  const auto result = copy_into_archive(batch(1, files));
  ASSERT_TRUE(result) << result.error().text;
  ASSERT_EQ(result->files.size(), sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const auto& record = result->files[i];
    EXPECT_EQ(record.size, sizes[i]);
    EXPECT_EQ(record.sha256, digests[i]) << "size " << sizes[i];
    EXPECT_TRUE(whole_file(record.path) == contents[i]) << "size " << sizes[i];
  }
  for (const auto& name : listing()) EXPECT_FALSE(is_archive_temp_name(name)) << name;
}

// Copies wait for their flush in bulk; a batch of many more files than the
// process may hold open still goes through.
TEST_F(ArchiveCopy, BatchOfMoreFilesThanDescriptorsAllowed) {
  constexpr std::size_t kFiles = 700;
  std::vector<std::string> files;
  for (std::size_t i = 0; i < kFiles; ++i) files.push_back(dir.write("in/w" + std::to_string(i) + ".csv", std::to_string(i)));
  struct rlimit saved {};
  ::getrlimit(RLIMIT_NOFILE, &saved);
  struct rlimit few = saved;
  few.rlim_cur = 320;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
  const auto result = copy_into_archive(batch(1, files));
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_TRUE(result) << result.error().text;
  ASSERT_EQ(result->files.size(), kFiles);
  EXPECT_EQ(read_all(result->files.back().path), std::to_string(kFiles - 1));
  EXPECT_EQ(listing().size(), kFiles);
}

// A forced failure at each step of the second file: the call fails with that
// file's text, the batch leaves nothing of its own, what was there stays,
// and a retry takes the same running numbers.
TEST_F(ArchiveCopy, FailureAtAnyStepRemovesEverythingTheBatchCreated) {
  const auto files = three_files();
  fs::create_directories(archive_dir());
  dir.write("Lab/P/WB/20261113/P_WB_20261113_09.txt", "earlier");
  // (A source that cannot be opened is left out and named instead: see
  // SourceListingCopy.)
  const CopyStep steps[] = {CopyStep::CreateTemp, CopyStep::Read,  CopyStep::Write,
                            CopyStep::Flush,      CopyStep::Rename};
  // The second file once written through the page cache, once around it,
  // and once in a batch large enough to be flushed as a whole.
  const std::vector<std::string> direct_files = {files[0], dir.write("in/direct/b.bin", pattern(9 << 20)), files[2]};
  std::vector<std::string> many_files = files;
  for (int i = 0; i < 40; ++i) many_files.push_back(dir.write("in/many/m" + std::to_string(i) + ".txt", "m"));
  const std::vector<std::string>* batches[] = {&files, &direct_files, &many_files};
  for (const auto* batch_files : batches) {
    for (const CopyStep step : steps) {
      CopyOptions options;
      options.fault = [step](CopyStep at, std::string_view name) { return at == step && name == "b.bin" ? EIO : 0; };
      const auto result = copy_into_archive(batch(1, *batch_files), options);
      ASSERT_FALSE(result) << "step " << int(step);
      EXPECT_EQ(result.error().text, "复制 b.bin 失败：" + std::string(std::strerror(EIO)) + " (os error 5)")
          << "step " << int(step);
      EXPECT_EQ(listing(), std::set<std::string>{"P_WB_20261113_09.txt"}) << "step " << int(step);
    }
  }
  const auto retry = copy_into_archive(batch(1, files));
  ASSERT_TRUE(retry) << retry.error().text;
  EXPECT_EQ(retry->files.front().name, "P_WB_20261113_01.txt");
  EXPECT_EQ(read_all(archive_dir() / "P_WB_20261113_09.txt"), "earlier");
}

// A file-size limit makes a write fail part-way (as a full disk would), for
// any user including root; the earlier copies of the batch go too. In a batch
// flushed as a whole the copy is written while the next files are read, and
// the failure is still charged to the file it belongs to.
TEST_F(ArchiveCopy, RealWriteFailureRollsBackTheBatch) {
  const auto first = dir.write("in/first.png", "1");
  const auto second = dir.write("in/second.png", std::string(64 * 1024, 'x'));
  // Last, so that only the flush of the whole batch waits for its write.
  std::vector<std::string> many = {first};
  for (int i = 0; i < 40; ++i) many.push_back(dir.write("in/many/m" + std::to_string(i) + ".txt", "m"));
  many.push_back(second);
  fs::create_directories(archive_dir());
  for (const auto& files : {std::vector<std::string>{first, second}, many}) {
    struct rlimit saved {};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto result = copy_into_archive(batch(1, files));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(result) << files.size() << " files";
    EXPECT_TRUE(result.error().text.starts_with("复制 second.png 失败：")) << result.error().text;
    EXPECT_NE(result.error().text.find("(os error 27)"), std::string::npos) << result.error().text;
    EXPECT_TRUE(listing().empty()) << files.size() << " files";
  }
}

TEST_F(ArchiveCopy, SourceThatChangesWhileCopiedFails) {
  struct Case {
    std::string what;
    std::function<void(const std::string&)> change;
  };
  const std::vector<Case> cases = {
      {"shrinks", [](const std::string& path) { fs::resize_file(path, 1000); }},
      {"grows", [](const std::string& path) { std::ofstream(path, std::ios::app) << std::string(5 << 20, 'y'); }},
  };
  for (const auto& c : cases) {
    const auto source = dir.write("in/big.bin", pattern(kMultiChunk));
    bool changed = false;
    CopyOptions options;
    options.progress = [&](const ArchiveProgress& p) {
      if (!changed && p.current == "big.bin" && p.bytes_done > 1) {
        changed = true;
        c.change(source);
      }
    };
    const auto result = copy_into_archive(batch(1, {dir.write("in/first.txt", "x"), source}), options);
    ASSERT_FALSE(result) << c.what;
    EXPECT_TRUE(result.error().text.starts_with("复制 big.bin 失败：源文件在复制过程中被改动（开始时 3145735 字节"))
        << c.what << ": " << result.error().text;
    EXPECT_TRUE(listing().empty()) << c.what;
  }
}

// Names taken on disk, even at the last moment before the rename, are never
// replaced: the copy moves on to the next collision suffix.
TEST_F(ArchiveCopy, ExistingNamesAreNeverReplaced) {
  fs::create_directories(archive_dir());
  dir.write("Lab/P/WB/20261113/P_WB_20261113_01.txt", "keep-1");
  CopyOptions options;
  int renames = 0;
  options.fault = [&](CopyStep step, std::string_view) {
    // Another program takes the second file's name between our look and our rename.
    if (step == CopyStep::Rename && ++renames == 3)
      std::ofstream(archive_dir() / "P_WB_20261113_02.txt") << "keep-2";
    return 0;
  };
  const auto result = copy_into_archive(batch(1, {dir.write("in/a.txt", "new-a"), dir.write("in/b.txt", "new-b")}),
                                        options);
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result->files[0].name, "P_WB_20261113_01_1.txt");
  EXPECT_EQ(result->files[1].name, "P_WB_20261113_02_1.txt");
  EXPECT_EQ(read_all(archive_dir() / "P_WB_20261113_01.txt"), "keep-1");
  EXPECT_EQ(read_all(archive_dir() / "P_WB_20261113_02.txt"), "keep-2");
  EXPECT_EQ(read_all(archive_dir() / "P_WB_20261113_02_1.txt"), "new-b");
}

TEST_F(ArchiveCopy, ProgressGrowsAndCancelLeavesNothing) {
  const auto files = three_files();
  std::stop_source stop;
  std::vector<ArchiveProgress> seen;
  CopyOptions options;
  options.stop = stop.get_token();
  options.progress = [&](const ArchiveProgress& p) {
    seen.push_back(p);
    if (p.current == "c.txt") stop.request_stop();
  };
  const auto result = copy_into_archive(batch(1, files), options);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, kArchiveCancelledText);
  EXPECT_TRUE(listing().empty());

  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(seen.front().current, "a.txt");
  EXPECT_EQ(seen.front().bytes_done, 0u);
  for (std::size_t i = 1; i < seen.size(); ++i) {
    EXPECT_GE(seen[i].bytes_done, seen[i - 1].bytes_done);
    EXPECT_GE(seen[i].files_done, seen[i - 1].files_done);
  }
  EXPECT_EQ(seen.back().bytes_total, 3u + kMultiChunk);
  EXPECT_EQ(seen.back().file_count, 3u);
  EXPECT_EQ(seen.back().files_done, 2u);
  EXPECT_EQ(seen.back().bytes_done, 3u + kMultiChunk);
}

// A batch killed in the middle leaves nothing incomplete under an archive
// name: while copying only temporary copies, which the next batch into that
// folder removes; while taking names, names that hold their whole source. The
// few files of a small batch are flushed each on its own; a large batch's copies
// are written behind the reading and flushed with the file system at once.
TEST_F(ArchiveCopy, KilledBatchLeavesNothingIncompleteUnderAnArchiveName) {
  std::vector<std::string> many;
  for (int i = 0; i < 40; ++i)
    many.push_back(dir.write("in/many/f" + std::to_string(i) + ".txt", std::string(20 * 1024 + i, char('a' + i % 26))));
  const auto while_copying = [](CopyOptions& options) {
    options.progress = [](const ArchiveProgress& p) {
      if (p.files_done == p.file_count / 2 && p.bytes_done > 3) ::raise(SIGKILL);
    };
  };
  const auto while_naming = [](CopyOptions& options) {
    options.fault = [taken = 0](CopyStep step, std::string_view) mutable {
      if (step == CopyStep::Rename && ++taken == 3) ::raise(SIGKILL);
      return 0;
    };
  };
  struct Case {
    const char* when;
    std::vector<std::string> files;
    std::function<void(CopyOptions&)> kill;
    std::size_t named;  // archive names left
  };
  const std::vector<Case> cases = {
      {"a few files, while copying", three_files(), while_copying, 0},
      {"many files, while copying", many, while_copying, 0},
      {"many files, while taking names", many, while_naming, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    fs::remove_all(dir.path() / "Lab");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      CopyOptions options;
      c.kill(options);
      (void)copy_into_archive(batch(1, c.files), options);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    const auto left = listing();
    ASSERT_FALSE(left.empty());
    std::size_t named = 0;
    for (std::size_t i = 0; i < c.files.size(); ++i) {
      const auto name = archive_name("P", "WB", "20261113", i + 1, extension_of(fs::path(c.files[i]).filename().string()));
      if (!left.contains(name)) continue;
      ++named;
      EXPECT_EQ(whole_file(archive_dir() / name), whole_file(c.files[i])) << name;
    }
    EXPECT_EQ(named, c.named);
    const auto temps = std::count_if(left.begin(), left.end(), [](const auto& name) { return is_archive_temp_name(name); });
    EXPECT_EQ(left.size(), named + static_cast<std::size_t>(temps)) << "nothing else is there";

    const auto next = copy_into_archive(batch(100, {c.files[0]}));
    ASSERT_TRUE(next) << next.error();
    for (const auto& name : listing()) EXPECT_FALSE(is_archive_temp_name(name)) << name;
    EXPECT_EQ(listing().size(), named + 1);
  }
}

// While another batch holds the folder, a batch waits; a cancel ends the wait.
TEST_F(ArchiveCopy, WaitsForABatchInTheSameFolderAndCanBeCancelledMeanwhile) {
  fs::create_directories(archive_dir());
  const int held = ::open(archive_dir().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  dir.write("Lab/P/WB/20261113/.pellum-part-inuse1", "someone else's copy");
  std::stop_source stop;
  stop.request_stop();
  CopyOptions options;
  options.stop = stop.get_token();
  const auto result = copy_into_archive(batch(1, three_files()), options);
  ::close(held);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, kArchiveCancelledText);
  EXPECT_EQ(listing(), std::set<std::string>{".pellum-part-inuse1"}) << "a held folder's temporary files stay";
}

}  // namespace
}  // namespace pellum
