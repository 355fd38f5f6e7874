// .eln files: streaming export with sizes and digests, the checks a hostile
// archive meets on import, and the import into the archive directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "core/export/eln_commands.h"
#include "core/export/eln_zip.h"
#include "support/deep_json.h"
#include "support/export_test_support.h"
#include "support/fake_host.h"
#include "support/raw_zip.h"
#include "support/temp_dir.h"

namespace pellum {
namespace {

namespace fs = std::filesystem;
using testing::FakeHost;
using testing::nested_arrays;
using testing::read_all;
using testing::run_task;
using testing::TempDir;

// SHA-256 of "abc" and of nothing, from FIPS 180-2.
constexpr const char* kAbcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr const char* kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The files under a folder, relative, sorted; empty when it does not exist.
std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  // The error_code overload gives the end iterator for a missing folder instead of throwing. Tests
  // rely on this to check that nothing was written, whether or not the folder was made.
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); ++it)
    out.push_back(fs::relative(it->path(), dir).string());
  // Directory order is unspecified, and the callers compare with fixed lists.
  std::sort(out.begin(), out.end());
  return out;
}

// A ZIP written entry by entry with libzip, for archives our writer would never make.
class HandMadeZip {
 public:
  explicit HandMadeZip(const fs::path& path) {
    int error = 0;
    zip_ = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  }
  // Returns the writer itself so that entries can be chained in one expression.
  HandMadeZip& add(const std::string& name, const std::string& content, zip_int32_t method = ZIP_CM_STORE,
                   std::optional<mode_t> mode = std::nullopt) {
    // libzip reads the buffer only when the archive is closed and then frees it, as the last
    // argument of zip_source_buffer asks. It therefore needs its own malloc copy, not the caller's
    // string. The extra byte keeps the request above zero for empty content.
    auto* copy = static_cast<char*>(malloc(content.size() + 1));
    memcpy(copy, content.data(), content.size());
    zip_source_t* source = zip_source_buffer(zip_, copy, content.size(), 1);
    const zip_int64_t index = zip_file_add(zip_, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    EXPECT_GE(index, 0) << name;
    zip_set_file_compression(zip_, static_cast<zip_uint64_t>(index), method, 9);
    // A Unix mode sits in the upper 16 bits of the external attributes: S_IFLNK | 0777 is 0xA1FF
    // and is stored as 0xA1FF0000.
    if (mode) zip_file_set_external_attributes(zip_, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX, *mode << 16);
    return *this;
  }
  // Must be called, since only zip_close writes the archive to disk. On success libzip has freed
  // the handle, so the pointer is cleared to keep the destructor away from it; on failure the
  // handle is still ours to discard.
  void close() {
    ASSERT_EQ(zip_close(zip_), 0) << zip_strerror(zip_);
    zip_ = nullptr;
  }
  ~HandMadeZip() {
    // Reached when a test ends before a successful close(); the pending entries are dropped and
    // nothing is written.
    if (zip_ != nullptr) zip_discard(zip_);
  }

 private:
  zip_t* zip_ = nullptr;
};

// The metadata descriptor, the root dataset and one file, a.txt. Tests that are not about metadata
// reuse it even when their archive holds other files.
const std::string kMinimalCrate =
    R"({"@context":"https://w3id.org/ro/crate/1.1/context","@graph":[)"
    R"({"@id":"ro-crate-metadata.json","@type":"CreativeWork","about":{"@id":"./"}},)"
    R"({"@id":"./","@type":"Dataset","hasPart":[{"@id":"a.txt"}]},{"@id":"a.txt","@type":"File"}]})";

TEST(ElnWrite, StreamsEveryFileAndWritesItsSizeAndDigestIntoTheMetadata) {
  TempDir dir;
  // The 17 bytes over 3 MiB make the last read a partial one.
  const std::string big(3 * (1 << 20) + 17, 'x');  // several read chunks
  // A source is either a path on disk, the second field, or content held in memory, the third. The
  // empty file is included because its digest is still well defined.
  const std::vector<ElnSourceFile> files = {
      {"P1/001_WB_20261113/abc.txt", dir.write("src/abc.txt", "abc"), {}},
      {"P1/001_WB_20261113/empty.bin", dir.write("src/empty.bin", ""), {}},
      {"P1/002_EXP_20261114/big.raw", dir.write("src/big.raw", big), {}},
      {"P1/002_EXP_20261114/图像 1.png", {}, "abc"},  // content kept by the page
  };
  std::vector<StreamedFile> seen;
  std::vector<TransferProgress> progress;
  const fs::path target = dir.path() / "out.eln";
  // The metadata callback runs after the files have been streamed, because their sizes and digests
  // are known only then. It gets them in the order of the list above.
  auto written = write_eln(
      target, "P1_20261113", files,
      [&](const std::vector<StreamedFile>& streamed) -> Result<std::string> {
        seen = streamed;
        return kMinimalCrate;
      },
      TransferHooks{{}, [&](const TransferProgress& p) { progress.push_back(p); }});
  ASSERT_TRUE(written) << written.error().text;
  EXPECT_EQ(*written, ElnWriteOutcome::Written);

  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].size, 3u);
  EXPECT_EQ(seen[0].sha256, kAbcDigest);
  EXPECT_EQ(seen[1].size, 0u);
  EXPECT_EQ(seen[1].sha256, kEmptyDigest);
  EXPECT_EQ(seen[2].size, big.size());
  EXPECT_EQ(seen[3].sha256, kAbcDigest);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().done, progress.back().total);
  // 3 + 0 + big.size() + 3 bytes: the total covers the files' content and leaves out the metadata.
  EXPECT_EQ(progress.back().total, 6 + big.size());

  auto archive = ElnArchive::open(target);
  ASSERT_TRUE(archive) << archive.error().text;
  EXPECT_EQ(archive->top_folder(), "P1_20261113");
  EXPECT_EQ(archive->metadata(), kMinimalCrate);
  ASSERT_EQ(archive->files().size(), 4u);
  // Entries are looked up without the top folder, by the same path that was given to the writer.
  const ElnEntry* entry = archive->find("P1/002_EXP_20261114/big.raw");
  ASSERT_NE(entry, nullptr);
  TransferProgress moved;
  auto out = archive->extract(*entry, dir.path() / "big.out", {}, moved);
  ASSERT_TRUE(out) << out.error().text;
  // The digest is computed again while extracting, so it agrees only if the stored bytes are those
  // that were read.
  EXPECT_EQ(out->sha256, seen[2].sha256);
  EXPECT_EQ(read_all(dir.path() / "big.out"), big);
  // No temporary file is left beside the export.
  EXPECT_EQ(tree(dir.path()), (std::vector<std::string>{"big.out", "out.eln", "src", "src/abc.txt", "src/big.raw",
                                                         "src/empty.bin"}));
}

TEST(ElnWrite, CancelOrAChangingSourceLeavesTheEarlierFileUntouched) {
  struct Case {
    const char* name;
    bool cancel;  // else the source grows while it is read
    const char* expected_failure;
  };
  const Case cases[] = {{"cancelled", true, nullptr}, {"source grows", false, "文件在导出过程中发生了变化：grow.bin"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Large enough that progress is reported while the file is still being written out.
    const std::string source = dir.write("grow.bin", std::string(2 << 20, 'g'));
    const fs::path target = dir.path() / "old.eln";
    dir.write("old.eln", "earlier export");
    bool touched = false;
    // Both cases act from the first progress report, in the middle of the transfer. Cancelling
    // merely sets touched, which the cancel check then sees; otherwise four bytes are appended to
    // the source being read, once only.
    TransferHooks hooks{[&] { return c.cancel && touched; },
                        [&](const TransferProgress&) {
                          if (!touched && !c.cancel) std::ofstream(source, std::ios::app) << "more";
                          touched = true;
                        }};
    auto written = write_eln(target, "T", {{"d/grow.bin", source, {}}},
                             [](const std::vector<StreamedFile>&) -> Result<std::string> { return kMinimalCrate; }, hooks);
    if (c.cancel) {
      ASSERT_TRUE(written) << written.error().text;
      // Cancelling is a normal outcome and not an error, so the result holds a value.
      EXPECT_EQ(*written, ElnWriteOutcome::Cancelled);
    } else {
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error().text, c.expected_failure);
    }
    // The earlier export survives only if the new one is built elsewhere and put in its place at
    // the very end.
    EXPECT_EQ(read_all(target), "earlier export");
    EXPECT_EQ(tree(dir.path()), (std::vector<std::string>{"grow.bin", "old.eln"}));
  }
}

TEST(ElnWrite, RefusesEntryPathsThatLeaveTheCrate) {
  TempDir dir;
  // The writer is stricter than the reader: "a//b" and "a/./b" are refused here, while the import
  // below tidies them up.
  for (const char* entry : {"../x", "/abs", "a//b", "a/./b", "C:/x", "a\\b", ""}) {
    auto written = write_eln(dir.path() / "x.eln", "T", {{entry, {}, "x"}},
                             [](const std::vector<StreamedFile>&) -> Result<std::string> { return "{}"; }, {});
    EXPECT_FALSE(written) << entry;
  }
  // The target must not exist even as an empty file.
  EXPECT_TRUE(tree(dir.path()).empty());
}

// ---- import ------------------------------------------------------------------------------

// Names other writers give their entries: empty and "." parts are dropped,
// anything that could leave the crate is refused.
TEST(ElnPaths, EmptyAndDotPartsCollapseAndEscapesAreRefused) {
  // Any ".." is refused, even in "a/.." which would stay inside. A drive letter is refused in
  // every position, as in "a/d:/x", and so are backslashes, bytes that are not UTF-8 and names
  // with nothing left, such as "./".
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"a/b.txt", "a/b.txt"},
      {"folder//example.jpg", "folder/example.jpg"},
      {"a///b//c", "a/b/c"},
      {"./a.txt", "a.txt"},
      {"a/./b", "a/b"},
      {".//a/", "a"},
      {"../x", std::nullopt},
      {"a/../../x", std::nullopt},
      {"a/..", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"C:/x", std::nullopt},
      {"a/d:/x", std::nullopt},
      {"a\\b", std::nullopt},
      {"..\\x", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
      {"./", std::nullopt},
      {"//", std::nullopt},
      {"\xff\xfe", std::nullopt},
  };
  // Both functions are held to the same table, so a path counts as safe exactly when it has a
  // normal form.
  for (const auto& [name, want] : cases) {
    EXPECT_EQ(normal_crate_path(name), want) << name;
    EXPECT_EQ(is_safe_crate_path(name), want.has_value()) << name;
  }
  // The explicit length 3 keeps the NUL in the name.
  EXPECT_FALSE(normal_crate_path(std::string("a\0b", 3)));
  // 4,097 bytes is too long for an entry path, even though each character is harmless.
  EXPECT_FALSE(normal_crate_path(std::string(4097, 'a')));
}

// Both results start as failures, so a test that reads the import after a refused opening sees
// "not run" and not a success.
struct Imported {
  Result<Json> opened = fail("not run");
  Result<Json> imported = fail("not run");
};

// Builds a plan of one experiment with one file; tests add more files to it afterwards. Without a
// digest the key is left out altogether, so the import has nothing to compare.
Json plan_for(const std::string& entry, const std::string& name, std::optional<std::string> sha256) {
  Json file = {{"entry", entry}, {"name", name}};
  if (sha256) file["sha256"] = *sha256;
  // These fields make up the archived name: code, template, date and a number counted from
  // startSeq, as in TR-2026-013_WB_20261113_01.
  return Json::array({{{"key", "0/0"},
                       {"projectCode", "TR-2026-013"},
                       {"tplCode", "WB"},
                       {"date", "20261113"},
                       {"startSeq", 1},
                       {"files", Json::array({file})}}});
}

// Runs the two commands as the page would: the faked file dialog hands over the archive, and the
// import follows only if it opened.
Imported open_and_import(const std::string& zip, const std::string& root, const Json& plan) {
  FakeHost host;
  JobRegistry jobs;
  host.files_answer = {zip};
  Imported out;
  out.opened = run_task(host, eln_open_command(), {{"filterName", "ELN"}});
  if (!out.opened) return out;
  out.imported = run_task(host, eln_import_command(jobs), {{"path", zip}, {"root", root}, {"experiments", plan}, {"job", "j1"}});
  return out;
}

TEST(ElnImport, RefusesHostileArchivesAndAddsNothingToTheArchive) {
  // The build step gets an open writer and must not close it, because the loop below does.
  struct Case {
    const char* name;
    std::function<void(HandMadeZip&)> build;
    const char* failure;  // part of the refusal text
  };
  // Zeros deflate about a thousandfold, so this one entry is enough to break the ratio limit.
  const std::string zeros(40 << 20, '\0');
  const Case cases[] = {
      {"traversal",
       [&](HandMadeZip& z) { z.add("T/ro-crate-metadata.json", kMinimalCrate).add("T/../evil.txt", "x"); },
       "不安全的路径"},
      {"absolute path", [&](HandMadeZip& z) { z.add("T/ro-crate-metadata.json", kMinimalCrate).add("/etc/evil", "x"); },
       "绝对路径"},
      {"symlink entry",
       [&](HandMadeZip& z) {
         // A symlink is stored as an entry whose content is the link's target and whose mode says
         // what it is. Without the mode this would pass as an ordinary text file.
         z.add("T/ro-crate-metadata.json", kMinimalCrate).add("T/a.txt", "/etc/passwd", ZIP_CM_STORE, S_IFLNK | 0777);
       },
       "符号链接"},
      {"outside the top folder",
       [&](HandMadeZip& z) { z.add("T/ro-crate-metadata.json", kMinimalCrate).add("U/a.txt", "x"); },
       "顶层文件夹"},
      {"zip bomb ratio",
       [&](HandMadeZip& z) { z.add("T/ro-crate-metadata.json", kMinimalCrate).add("T/a.txt", zeros, ZIP_CM_DEFLATE); },
       "压缩炸弹"},
      {"missing metadata", [&](HandMadeZip& z) { z.add("T/a.txt", "x"); }, "ro-crate-metadata.json"},
      {"metadata that is not RO-Crate",
       [&](HandMadeZip& z) { z.add("T/ro-crate-metadata.json", "[1,2").add("T/a.txt", "x"); }, "RO-Crate"},
      // Under a kilobyte of archive.
      {"metadata nested 200,000 arrays deep",
       [&](HandMadeZip& z) {
         // The metadata is refused for its depth, over 64 levels, so the reader must stop there
         // and not recurse through all 200,000. The text is compressed to show how small such an
         // archive can be.
         z.add("T/ro-crate-metadata.json", R"({"@graph":[{"@id":"./","x":)" + nested_arrays(200000) + "}]}",
               ZIP_CM_DEFLATE)
             .add("T/a.txt", "x");
       },
       "ro-crate-metadata.json 不是有效的 RO-Crate 元数据：数组和对象嵌套超过 64 层"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path zip = dir.path() / "hostile.eln";
    {
      HandMadeZip z(zip);
      c.build(z);
      // Without this call the destructor would discard the entries and there would be no file to
      // open.
      z.close();
    }
    const fs::path root = dir.path() / "archive";
    auto result = open_and_import(zip.string(), root.string(), plan_for("a.txt", "a.txt", std::nullopt));
    ASSERT_FALSE(result.opened);
    EXPECT_NE(result.opened.error().text.find(c.failure), std::string::npos) << result.opened.error().text;
    // The import itself checks the archive again, for a file replaced in between.
    FakeHost host;
    JobRegistry jobs;
    auto again = run_task(host, eln_import_command(jobs),
                          {{"path", zip.string()}, {"root", root.string()}, {"experiments", plan_for("a.txt", "a.txt", std::nullopt)},
                           {"job", "j"}});
    EXPECT_FALSE(again);
    // Holds for both attempts, since they share the same root.
    EXPECT_TRUE(tree(root).empty());
  }
}

// Inflation that each entry alone keeps within the ratio: many entries of
// exactly 1 MiB (where the per-entry check starts), and stored entries that
// share their data. The archive as a whole may not expand more than its data.
TEST(ElnImport, RefusesAnArchiveThatExpandsFarBeyondItsOwnSize) {
  // The root dataset lists no files, so the entries added below are not mentioned in the metadata.
  const std::string crate =
      R"({"@context":"https://w3id.org/ro/crate/1.1/context","@graph":[)"
      R"({"@id":"ro-crate-metadata.json","@type":"CreativeWork","about":{"@id":"./"}},{"@id":"./","@type":"Dataset"}]})";
  struct Case {
    const char* name;
    // Takes the path and not a writer, because the cases need different ways of making the file.
    std::function<void(const fs::path&)> build;
    const char* failure;  // empty: accepted
  };
  const Case cases[] = {
      {"2,000 entries of 1 MiB of zeros",
       [&](const fs::path& zip) {
         // One entry compressed once, copied 2,000 times as compressed data.
         const fs::path one = zip.parent_path() / "one.zip";
         {
           HandMadeZip z(one);
           // Exactly 1 MiB of zeros, which shrinks to about a kilobyte; 2,000 copies give 2.0 MB
           // of compressed data for 2.0 GB of content.
           z.add("zeros", std::string(1 << 20, '\0'), ZIP_CM_DEFLATE);
           z.close();
         }
         int error = 0;
         // The source archive stays open while the other is built, because zip_source_zip only
         // refers to its data.
         zip_t* from = zip_open(one.c_str(), ZIP_RDONLY, &error);
         zip_t* to = zip_open(zip.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
         auto* meta = static_cast<char*>(malloc(crate.size()));
         memcpy(meta, crate.data(), crate.size());
         zip_file_add(to, "T/ro-crate-metadata.json", zip_source_buffer(to, meta, crate.size(), 1), 0);
         for (int i = 0; i < 2000; ++i)
           ASSERT_GE(zip_file_add(to, ("T/z" + std::to_string(i)).c_str(),
                                  zip_source_zip(to, from, 0, ZIP_FL_COMPRESSED, 0, -1), 0),
                     0);
         // The copying happens here, so the source archive may be released only after this line.
         ASSERT_EQ(zip_close(to), 0) << zip_strerror(to);
         zip_discard(from);
         EXPECT_LT(fs::file_size(zip), 3u << 20) << "a small file";
       },
       "压缩比异常（疑似压缩炸弹）：2.0 MB 的压缩数据解压后共 2.0 GB"},
      {"stored entries nested in each other's data",
       [&](const fs::path& zip) {
         // Overlapping entries need a writer that lays out the bytes itself.
         testing::RawZip z;
         z.stored("T/ro-crate-metadata.json", crate);
         // The 300 entries are stored, so each alone has a ratio of one. The 1 MiB block is in the
         // file once but counts for every entry, which makes 300 MB, plus the entry headers nested
         // in the data.
         z.nested("T/f", 300, std::string(1 << 20, 'x'));
         ASSERT_TRUE(z.write(zip));
       },
       "压缩比异常（疑似压缩炸弹）：1.0 MB 的文件解压后共 301.5 MB"},
      {"many ordinary compressible files",
       [&](const fs::path& zip) {
         HandMadeZip z(zip);
         z.add("T/ro-crate-metadata.json", crate, ZIP_CM_DEFLATE);
         // A fixed seed gives the same numbers on every run. This case is the counterweight to the
         // other two: eight ordinary tables of about 1 MiB each must still open.
         std::mt19937 random(7);
         for (int i = 0; i < 8; ++i) {
           std::string csv;
           while (csv.size() < (1 << 20)) csv += std::to_string(random() % 100000) + "," + std::to_string(random() % 1000) + "\n";
           z.add("T/plate" + std::to_string(i) + ".csv", csv, ZIP_CM_DEFLATE);
         }
         z.close();
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path zip = dir.path() / "crate.eln";
    c.build(zip);
    FakeHost host;
    host.files_answer = {zip.string()};
    auto opened = run_task(host, eln_open_command(), {{"filterName", "ELN"}});
    // An accepted archive ends the case here; the rest checks refusals only.
    if (*c.failure == '\0') {
      EXPECT_TRUE(opened) << opened.error().text;
      continue;
    }
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().text, std::string("无法导入：") + c.failure);
    // The same through the command harness, the dialog answered from a file.
    const std::string answers = dir.write("answers.json", Json::array({zip.string()}).dump());
    // The separate process has no dialog to show, so the environment variable points it to a file
    // with the chosen path.
    const auto run = testing::run_process({PELLUM_CMD_BINARY, "eln_open", R"({"filterName":"ELN"})"},
                                          {{"PELLUM_DIALOG_ANSWERS", answers}});
    EXPECT_EQ(run.status, 1) << run.err;
    // The command line must report the very text of the direct call, so the two ways in cannot
    // drift apart.
    EXPECT_EQ(run.out, Json({{"ok", false}, {"error", opened.error().text}, {"kind", "invalid"}}).dump() + "\n");
    JobRegistry jobs;
    const fs::path root = dir.path() / "archive";
    // The import is called directly, without relying on the earlier refusal. The entry z0 exists
    // only in the first archive, yet both give the text of the opening, so the archive is checked
    // before the plan is looked up.
    auto imported = run_task(host, eln_import_command(jobs),
                             {{"path", zip.string()}, {"root", root.string()},
                              {"experiments", plan_for("z0", "z0", std::nullopt)}, {"job", "j"}});
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error().text, opened.error().text);
    // The root folder itself must not have been created.
    EXPECT_FALSE(fs::exists(root));
  }
}

// An import needs room for its files and for a second copy of those of its
// largest experiment; it is refused up front, naming the sizes, when the
// disk of the root has less. (The archive is a sparse file declaring 1 TiB.)
TEST(ElnImport, RefusesAnImportLargerThanTheFreeSpaceNamingTheSizes) {
  TempDir dir;
  const fs::path zip = dir.path() / "large.eln";
  testing::RawZip z;
  z.stored("T/ro-crate-metadata.json", kMinimalCrate);
  // The third argument is the size the entry declares, 1 TiB, while its content is given as empty.
  z.stored("T/a.txt", "", std::uint64_t{1} << 40);
  ASSERT_TRUE(z.write(zip));
  struct statvfs disk {};
  ASSERT_EQ(::statvfs(dir.path().c_str(), &disk), 0);
  // f_bavail counts the blocks open to ordinary users, in units of f_frsize. The cast comes first
  // so that the product is computed in 64 bits.
  const std::uint64_t free_bytes = static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
  // One experiment with 1 TiB needs twice that, so on a disk with 2 TiB free the import would not
  // be refused.
  if (free_bytes >= std::uint64_t{2} << 40) GTEST_SKIP() << "this disk has room for 2 TiB";

  // Neither of these folders exists, so the free space has to be found without creating them.
  const fs::path root = dir.path() / "archive" / "not yet made";
  auto result = open_and_import(zip.string(), root.string(), plan_for("a.txt", "a.txt", std::nullopt));
  ASSERT_TRUE(result.opened) << result.opened.error().text;
  EXPECT_EQ((*result.opened)["files"][0]["size"], std::uint64_t{1} << 40);
  ASSERT_FALSE(result.imported);
  // 1024.0 GB for the files and as much again for the second copy of the only experiment make
  // 2048.0 GB. The free space differs between machines, so only the text around it is compared.
  EXPECT_TRUE(result.imported.error().text.starts_with(
      "无法导入：导入需要 2048.0 GB 可用空间（文件共 1024.0 GB，先解出校验再归档），数据目录所在的磁盘只有 "))
      << result.imported.error().text;
  EXPECT_TRUE(result.imported.error().text.ends_with(" GB 可用")) << result.imported.error().text;
  EXPECT_FALSE(fs::exists(dir.path() / "archive")) << "nothing is written";
}

// An archive with "folder//file" entries opens; the plan finds each file
// whether its entry carries the top folder (as a listing of the ZIP shows it),
// "./" or doubled slashes, or none of these.
TEST(ElnImport, EntriesWithEmptyPartsOpenAndPlansFindThemWithOrWithoutTheTopFolder) {
  TempDir dir;
  const fs::path zip = dir.path() / "crate.eln";
  {
    HandMadeZip z(zip);
    // The doubled slash comes once inside the path and once right after the top folder.
    z.add("T/ro-crate-metadata.json", kMinimalCrate).add("T/exp//a.txt", "abc").add("T//exp/b.txt", "");
    z.close();
  }
  const fs::path root = dir.path() / "archive";
  // The first entry carries the top folder; the loop then adds three more spellings of the same
  // empty file.
  Json plan = plan_for("T/exp/a.txt", "a.txt", kAbcDigest);
  for (const char* entry : {"exp/b.txt", "./exp//b.txt", "T//exp/./b.txt"})
    plan[0]["files"].push_back({{"entry", entry}, {"name", "b.txt"}, {"sha256", kEmptyDigest}});
  auto result = open_and_import(zip.string(), root.string(), plan);
  ASSERT_TRUE(result.opened) << result.opened.error().text;
  EXPECT_EQ((*result.opened)["top"], "T");
  // The listing shows the tidied paths without the top folder, and leaves out the metadata file.
  EXPECT_EQ((*result.opened)["files"], Json::parse(R"([{"entry":"exp/a.txt","size":3},{"entry":"exp/b.txt","size":0}])"));
  ASSERT_TRUE(result.imported) << result.imported.error().text;
  const Json& exp = (*result.imported)["experiments"][0];
  ASSERT_EQ(exp["ok"], true) << exp.dump();
  // One entry for a.txt and three for b.txt: a file planned several times is archived several
  // times.
  EXPECT_EQ(exp["files"].size(), 4u);

  // The same file named twice ("a//b" beside "a/b") is refused, not picked at random.
  const fs::path twice = dir.path() / "twice.eln";
  {
    HandMadeZip z(twice);
    // Both names become a/b.txt once tidied, though they differ as stored.
    z.add("T/ro-crate-metadata.json", kMinimalCrate).add("T/a//b.txt", "x").add("T/a/b.txt", "y");
    z.close();
  }
  auto refused = ElnArchive::open(twice);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text.find("条目重名"), std::string::npos) << refused.error().text;
  // A plan entry that leaves the crate finds nothing.
  auto opened = ElnArchive::open(zip);
  ASSERT_TRUE(opened);
  // Followed literally, this path would come back to an existing file; the ".." alone rules it
  // out.
  EXPECT_EQ(opened->find("T/../T/exp/a.txt"), nullptr);
  EXPECT_EQ(opened->find("exp/a.txt"), opened->find("T/exp/a.txt"));
  // Keeps the comparison above from passing with two null pointers.
  EXPECT_NE(opened->find("exp/a.txt"), nullptr);
}

TEST(ElnImport, AWrongDigestOrSizeFailsThatExperimentAndCopiesNothing) {
  struct Case {
    const char* name;
    std::optional<std::string> sha256;
    std::optional<std::uint64_t> size;
    const char* failure;
  };
  // A digest that is malformed counts as a mismatch and is not skipped. In the last case the plan
  // says 4 bytes while "abc" has 3.
  const Case cases[] = {
      {"wrong sha256", std::string(64, '0'), std::nullopt, "SHA-256 校验失败：a.txt"},
      {"sha256 that is not a digest", std::string("abc"), std::nullopt, "SHA-256 校验失败：a.txt"},
      {"size other than declared", std::nullopt, 4, "文件大小与元数据不符：a.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path zip = dir.path() / "crate.eln";
    {
      HandMadeZip z(zip);
      z.add("T/ro-crate-metadata.json", kMinimalCrate).add("T/a.txt", "abc");
      z.close();
    }
    Json plan = plan_for("a.txt", "a.txt", c.sha256);
    // The size is optional in a plan, so the key is added only where the case is about it.
    if (c.size) plan[0]["files"][0]["size"] = *c.size;
    const fs::path root = dir.path() / "archive";
    auto result = open_and_import(zip.string(), root.string(), plan);
    // The command as a whole succeeds; the failure is reported within the experiment it belongs
    // to.
    ASSERT_TRUE(result.imported) << result.imported.error().text;
    const Json& exp = (*result.imported)["experiments"][0];
    EXPECT_EQ(exp["ok"], false);
    EXPECT_EQ(exp["error"], c.failure);
    EXPECT_TRUE(tree(root).empty()) << "staging folder left behind";
  }
}

TEST(ElnImport, ExportedFilesComeBackIntoTheArchiveUnderTheNamingRule) {
  TempDir dir;
  FakeHost host;
  JobRegistry jobs;
  // The fake host answers the save dialog with this path, and the file is handed back later
  // through the open dialog.
  host.save_answer = (dir.path() / "out.eln").string();
  const std::string gel = dir.write("data/gel.png", std::string(5000, 'p'));
  // Later checks go by position in @graph: 2 is the software, 3 the image and 4 the CSV file.
  const Json crate = {{"@context", "https://w3id.org/ro/crate/1.1/context"},
                      {"@graph",
                       {{{"@id", "ro-crate-metadata.json"}, {"@type", "CreativeWork"}, {"about", {{"@id", "./"}}}},
                        {{"@id", "./"}, {"@type", "Dataset"}},
                        {{"@id", "#software"}, {"@type", "SoftwareApplication"}},
                        {{"@id", "P/e/gel.png"}, {"@type", "File"}},
                        {{"@id", "P/e/%E8%AE%B0%E5%BD%95.csv"}, {"@type", "File"}}}}};
  // The id is the percent-encoded form used in the metadata, while the entry is the plain name in
  // the ZIP. The second file comes as base64: "YWJj" is "abc".
  const Json files = Json::array({{{"id", "P/e/gel.png"}, {"entry", "P/e/gel.png"}, {"path", gel}},
                                  {{"id", "P/e/%E8%AE%B0%E5%BD%95.csv"}, {"entry", "P/e/记录.csv"}, {"data", "YWJj"}}});
  auto exported = run_task(host, eln_export_command(jobs),
                           {{"defaultName", "x.eln"}, {"filterName", "ELN"}, {"top", "P_1"}, {"crate", crate},
                            {"files", files}, {"job", "export-1"}});
  ASSERT_TRUE(exported) << exported.error().text;
  EXPECT_EQ((*exported)["files"], 2);
  // 5,000 bytes of image and 3 of decoded data; the base64 length of 4 is not what counts.
  EXPECT_EQ((*exported)["bytes"], 5003);
  ASSERT_FALSE(host.scripts.empty());
  // The last script sent to the page has to report completion, with done equal to total.
  EXPECT_NE(host.scripts.back().find(R"("job":"export-1","state":"progress","done":5003,"total":5003)"), std::string::npos);

  host.files_answer = {*host.save_answer};
  auto opened = run_task(host, eln_open_command(), {{"filterName", "ELN"}});
  ASSERT_TRUE(opened) << opened.error().text;
  const Json& graph = (*opened)["metadata"]["@graph"];
  // The version, size and digest were absent from the crate passed in; the export filled them in.
  // The size is written as a string.
  EXPECT_EQ(graph[2]["version"], PELLUM_PROJECT_VERSION);
  EXPECT_EQ(graph[3]["contentSize"], "5000");
  EXPECT_EQ(graph[4]["sha256"], kAbcDigest);
  EXPECT_EQ((*opened)["files"], Json::parse(R"([{"entry":"P/e/gel.png","size":5000},{"entry":"P/e/记录.csv","size":3}])"));

  const fs::path root = dir.path() / "archive";
  // The digest is taken from the exported metadata, so the import checks the file against what the
  // export recorded.
  Json plan = plan_for("P/e/gel.png", "gel.png", graph[3]["sha256"].get<std::string>());
  plan[0]["files"].push_back({{"entry", "P/e/记录.csv"}, {"name", "记录.csv"}, {"sha256", kAbcDigest}, {"size", 3}});
  auto imported = run_task(host, eln_import_command(jobs),
                           {{"path", *host.save_answer}, {"root", root.string()}, {"experiments", plan}, {"job", "j"}});
  ASSERT_TRUE(imported) << imported.error().text;
  const Json& exp = (*imported)["experiments"][0];
  ASSERT_EQ(exp["ok"], true) << exp.dump();
  // startSeq is 1, so the files get 01 and 02 in plan order, across different extensions. The old
  // names survive only in orig_name.
  EXPECT_EQ(exp["files"][0]["name"], "TR-2026-013_WB_20261113_01.png");
  EXPECT_EQ(exp["files"][0]["orig_name"], "gel.png");
  EXPECT_EQ(exp["files"][1]["name"], "TR-2026-013_WB_20261113_02.csv");
  EXPECT_EQ(exp["files"][1]["orig_name"], "记录.csv");
  EXPECT_EQ(read_all(exp["files"][0]["path"].get<std::string>()), std::string(5000, 'p'));
  EXPECT_EQ(read_all(exp["files"][1]["path"].get<std::string>()), "abc");
  // The list includes the folders, so any leftover staging folder would show up here.
  EXPECT_EQ(tree(root), (std::vector<std::string>{"TR-2026-013", "TR-2026-013/WB", "TR-2026-013/WB/20261113",
                                                   "TR-2026-013/WB/20261113/TR-2026-013_WB_20261113_01.png",
                                                   "TR-2026-013/WB/20261113/TR-2026-013_WB_20261113_02.csv"}));
}

TEST(JobRegistry, CancelReachesOnlyARunningJob) {
  JobRegistry jobs;
  EXPECT_FALSE(jobs.cancel("j1"));
  {
    // The job runs for as long as this handle lives; leaving the block ends it, and its id can
    // then no longer be cancelled.
    auto job = jobs.start("j1");
    EXPECT_FALSE(job->cancelled());
    // The return value tells whether a running job was found; the job itself learns of it by
    // asking cancelled().
    EXPECT_TRUE(jobs.cancel("j1"));
    EXPECT_TRUE(job->cancelled());
  }
  EXPECT_FALSE(jobs.cancel("j1"));
}

}  // namespace
}  // namespace pellum
