// The file source: which addresses are refused, which files are served (judged
// on the file actually opened), and what each address form answers, cached.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "core/archive/file_source.h"
#include "core/archive/file_source_service.h"
#include "core/archive/thumbnail_cache.h"
#include "core/base/uri_text.h"
#include "core/base/work_queue.h"
#include "support/image_fixtures.h"
#include "support/temp_dir.h"

namespace pellum {
namespace {

using testing::read_all;
using testing::TempDir;
namespace fx = testing;

// Parsing has three outcomes. An empty outer value means the address is not a file address at all;
// an inner error means it is one but is refused; an inner value is a request that can be served.
TEST(FileSourceAddress, FormsAndRefusals) {
  struct Case {
    std::string address;
    bool ok;
    FileVariant variant;
    std::string path;
    // An edge of 0 goes with variants that are not scaled. The page counts from 1, which is also
    // its default.
    int edge, page;
  };
  // Edges are brought into range instead of refused: 99999 becomes 2048 and 1 becomes 16. The
  // order of the parameters does not matter, an unknown one such as v=3 is ignored, and so is a
  // fragment. A value that is not a number, a page of 0, or thumb and preview together are
  // refused.
  const Case cases[] = {
      {"/__file__/%2Fdata%2Fgel%201.tif", true, FileVariant::Original, "/data/gel 1.tif", 0, 1},
      {"/__file__/%2Fdata%2Fgel.tif?thumb=96", true, FileVariant::Thumb, "/data/gel.tif", 96, 1},
      {"/__file__/%2Fdata%2Fgel.tif?preview=2048&page=3", true, FileVariant::Preview, "/data/gel.tif", 2048, 3},
      {"/__file__/%2Fdata%2Fgel.tif?page=2&preview=99999", true, FileVariant::Preview, "/data/gel.tif", 2048, 2},
      {"/__file__/%2Fdata%2Fgel.tif?thumb=1", true, FileVariant::Thumb, "/data/gel.tif", 16, 1},
      {"/__file__/%2Fdata%2Fgel.tif?info", true, FileVariant::Info, "/data/gel.tif", 0, 1},
      {"/__file__/%2Fdata%2Fgel.tif?v=3#x", true, FileVariant::Original, "/data/gel.tif", 0, 1},
      // A NUL would cut the opened name short after the extension was checked.
      {"/__file__/%2Fetc%2Fhostname%00.png", false, {}, "", 0, 0},
      {"/__file__/%2Fdata%2Fa%0A.png", false, {}, "", 0, 0},
      {"/__file__/%2Fdata%2Fa%7F.png", false, {}, "", 0, 0},
      {"/__file__/%2Fdata%2Fa.png?thumb=x", false, {}, "", 0, 0},
      {"/__file__/%2Fdata%2Fa.png?thumb=96&preview=512", false, {}, "", 0, 0},
      {"/__file__/%2Fdata%2Fa.png?preview=512&page=0", false, {}, "", 0, 0},
  };
  for (const auto& c : cases) {
    auto parsed = parse_file_source(c.address);
    ASSERT_TRUE(parsed) << c.address;
    ASSERT_EQ(parsed->has_value(), c.ok) << c.address;
    // A refused address holds no request, so there is nothing more to compare.
    if (!c.ok) continue;
    EXPECT_EQ((*parsed)->variant, c.variant) << c.address;
    EXPECT_EQ((*parsed)->path, c.path) << c.address;
    EXPECT_EQ((*parsed)->edge, c.edge) << c.address;
    EXPECT_EQ((*parsed)->page, c.page) << c.address;
  }
  EXPECT_EQ(parse_file_source("/__file__/%2Fetc%2Fhostname%00.png")->error().text, "地址含有控制字符");
  // An escape that does not decode names no file; it is not read as literal text.
  for (const char* address : {"/__file__/%2Ftmp%2Fa%zz.png", "/__file__/%2Ftmp%2Fa.png%4"})
    EXPECT_EQ(parse_file_source(address)->error().text, "地址编码无效") << address;
  // Not file addresses, so they are left to others. The prefix has to stand at the start; finding
  // it in the query does not count.
  EXPECT_FALSE(parse_file_source("/app.js"));
  EXPECT_FALSE(parse_file_source("/index.html?__file__/x.png"));
  // The page's own conversion and the host agree.
  const auto round = parse_file_source(file_source_url("/a b/Gel 100%#?.png").substr(kAppOrigin.size()));
  ASSERT_TRUE(round && *round);
  // The name contains a space, a percent sign, # and ?. Any of them left unescaped would be
  // decoded wrongly or would end the path early.
  EXPECT_EQ((*round)->path, "/a b/Gel 100%#?.png");
}

TEST(FileSourceOpen, DecidesOnTheFileActuallyOpened) {
  TempDir dir;
  // The length is given because the fourth byte is a NUL, which a plain literal would drop. These
  // 4 bytes are the size expected below.
  const auto real = dir.write("real.tif", std::string("II*\0", 4));
  const auto secret = dir.write("passwd", "root:x:0:0");
  std::filesystem::create_symlink(real, dir.path() / "link.png");
  // The link has an image's extension but its target has none, so a check on the requested name
  // alone would let it pass.
  std::filesystem::create_symlink(secret, dir.path() / "passwd.png");
  std::filesystem::create_directories(dir.path() / "folder.png");
  // A named pipe without a writer: an ordinary open for reading would block here and hang the
  // test.
  ASSERT_EQ(::mkfifo((dir.path() / "pipe.png").c_str(), 0600), 0);

  // A link to an image is served as what it leads to.
  auto linked = open_file_source((dir.path() / "link.png").string());
  ASSERT_TRUE(linked) << linked.error().text;
  // The type is that of the target, a TIFF, although the link is called link.png.
  EXPECT_EQ(linked->type, "image/tiff");
  EXPECT_EQ(linked->resolved_path, real);
  EXPECT_EQ(linked->size, 4u);

  struct Refused {
    std::string path;
    std::string text;
  };
  // The last path contains a NUL, so its 18 characters are given by length: 13 up to the NUL, the
  // NUL, and 4 for ".png". Without the length the string would end at "/etc/hostname" and the case
  // would test something else.
  const Refused refused[] = {
      {(dir.path() / "passwd.png").string(), "不是图片文件"},
      {secret, "不是图片文件"},
      // Opening a pipe must not wait for a writer.
      {(dir.path() / "pipe.png").string(), "不是普通文件"},
      {(dir.path() / "folder.png").string(), "不是普通文件"},
      {"relative.png", "不是绝对路径"},
      {std::string("/etc/hostname\0.png", 18), "地址含有控制字符"},
  };
  for (const auto& r : refused) {
    auto opened = open_file_source(r.path);
    ASSERT_FALSE(opened) << r.path;
    EXPECT_EQ(opened.error().text, r.text) << r.path;
  }
  EXPECT_FALSE(open_file_source((dir.path() / "missing.jpg").string()));
}

TEST(ThumbnailCache, EntryNamesFollowTheFileVersionAndWhatWasMade) {
  // In order: path, size, time stamp in nanoseconds, variant, edge and page. Together they
  // identify one version of a file and one copy made from it.
  const CacheEntryKey base{"/data/gel.tif", 1000, 1'700'000'000'000'000'000, "thumb", 96, 1};
  const std::string name = cache_entry_name(base);
  // A fixed length, so a long path cannot make the entry's file name too long.
  EXPECT_EQ(name.size(), 64u);
  EXPECT_EQ(name, cache_entry_name(base));
  // Changes one field in a fresh copy of the base key, so each check below shows that this field
  // alone is enough to give another name.
  auto changed = [&](auto change) {
    CacheEntryKey key = base;
    change(key);
    return cache_entry_name(key);
  };
  EXPECT_NE(name, changed([](CacheEntryKey& k) { k.mtime_ns += 1; }));
  EXPECT_NE(name, changed([](CacheEntryKey& k) { k.size += 1; }));
  EXPECT_NE(name, changed([](CacheEntryKey& k) { k.path = "/data/gel2.tif"; }));
  EXPECT_NE(name, changed([](CacheEntryKey& k) { k.variant = "preview"; }));
  EXPECT_NE(name, changed([](CacheEntryKey& k) { k.edge = 2048; }));
  EXPECT_NE(name, changed([](CacheEntryKey& k) { k.page = 2; }));
  // The parts cannot run into each other.
  EXPECT_NE(cache_entry_name({"/a1", 1, 0, "thumb", 96, 1}), cache_entry_name({"/a", 11, 0, "thumb", 96, 1}));
}

TEST(ThumbnailCache, StoresWholeEntriesAndDropsTheLeastRecentlyUsedOverTheCap) {
  TempDir dir;
  const auto folder = dir.path() / "thumbs";
  // The cap has room for two entries of 1000 bytes but not for three.
  ThumbnailCache cache(folder, 2500);
  EXPECT_FALSE(cache.find("a"));
  ASSERT_TRUE(cache.store("a", std::string(1000, 'a')));
  ASSERT_TRUE(cache.store("b", std::string(1000, 'b')));
  // Make "a" the older one by time stamps, then use it: it becomes the newest.
  const auto old_time = std::filesystem::file_time_type::clock::now() - std::chrono::hours(2);
  // Set two hours back, with "b" one minute later, so the order of use does not hang on how finely
  // the file system keeps time.
  std::filesystem::last_write_time(folder / "a", old_time);
  std::filesystem::last_write_time(folder / "b", old_time + std::chrono::minutes(1));
  // A hit must renew the time stamp of "a". Without that, "a" would still be the older entry and
  // would be dropped below in place of "b".
  auto hit = cache.find("a");
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->size, 1000u);

  ASSERT_TRUE(cache.store("c", std::string(1000, 'c')));  // 3000 > 2500: "b" goes
  EXPECT_TRUE(std::filesystem::exists(folder / "a"));
  EXPECT_FALSE(std::filesystem::exists(folder / "b"));
  EXPECT_EQ(read_all(folder / "c"), std::string(1000, 'c'));
  // What a copy shows of the user's images is for the user alone.
  EXPECT_EQ(std::filesystem::status(folder / "c").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // Only named entries remain: no half-written temporary file.
  std::size_t files = 0;
  // Entries are written under a name with a leading dot until they are whole, so any such name
  // here would be an unfinished one.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with('.')) << entry.path();
    ++files;
  }
  EXPECT_EQ(files, 2u);

  // A later run counts what an earlier one left.
  ThumbnailCache again(folder, 2500);
  // The new cache finds "a" and "c", 2000 bytes, and the third entry takes it over the cap again.
  // If it counted from zero, all three would stay.
  ASSERT_TRUE(again.store("d", std::string(1000, 'd')));
  std::size_t left = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++left;
  EXPECT_EQ(left, 2u);
}

class FileSourceAnswers : public ::testing::Test {
 protected:
  TempDir dir;
  // Built from dir and then passed to the service, so these three members must stay in this order:
  // members are initialised in the order they are declared.
  std::filesystem::path cache_folder = dir.path() / "cache";
  FileSourceService service{cache_folder};

  // Throws on an address that does not parse, so a mistake in a test fails with the address named.
  // The outer value is tested before the inner one is reached.
  FileSourceReply ask(const std::string& address) {
    auto parsed = parse_file_source(address);
    if (!parsed || !*parsed) throw std::runtime_error("bad address " + address);
    return service.answer(**parsed);
  }
  // A reply carries its content in one of two ways: as an open descriptor with a length, or as
  // text in memory when the descriptor is negative. Reading with pread at offset 0 leaves the
  // descriptor's own position alone.
  static std::string body_of(FileSourceReply& reply) {
    if (reply.fd.get() < 0) return reply.body;
    std::string bytes(reply.length, '\0');
    EXPECT_EQ(::pread(reply.fd.get(), bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    return bytes;
  }
  // The query is added after the escaping; otherwise its ? and = would become part of the file
  // name.
  std::string address(const std::filesystem::path& file, const std::string& query = "") {
    return std::string(kFileSourcePrefix) + uri_escape(file.string(), "!*'()") + query;
  }
  std::size_t entries() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(cache_folder)) ++n;
    return n;
  }
};

TEST_F(FileSourceAnswers, OriginalsStreamWithTheirLengthAndCopiesAreMadeOnce) {
  const auto tif = dir.path() / "gel.tif";
  fx::save_tiff(fx::twelve_bit_ramp(), tif);

  auto original = ask(address(tif));
  EXPECT_EQ(original.status, 200);
  EXPECT_EQ(original.content_type, "image/tiff");
  ASSERT_GE(original.fd.get(), 0);
  EXPECT_EQ(original.length, std::filesystem::file_size(tif));
  EXPECT_EQ(body_of(original), read_all(tif));

  auto info = ask(address(tif, "?info"));
  EXPECT_EQ(info.status, 200);
  EXPECT_EQ(Json::parse(info.body), Json::parse(R"({"width":256,"height":256,"bits":16,"pages":1,"bands":1})"));

  auto first = ask(address(tif, "?thumb=96"));
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.content_type, "image/jpeg");
  EXPECT_LT(first.fd.get(), 0);  // made now, answered from memory
  // One entry, although three requests were made: neither the original nor the info reply leaves
  // anything in the cache.
  EXPECT_EQ(entries(), 1u);
  auto again = ask(address(tif, "?thumb=96"));
  ASSERT_GE(again.fd.get(), 0);  // streamed from the cache
  EXPECT_EQ(body_of(again), first.body);
  EXPECT_EQ(again.content_type, first.content_type) << "a kept copy is served as what it is";

  // A changed file gets a new copy.
  std::filesystem::last_write_time(tif, std::filesystem::last_write_time(tif) + std::chrono::seconds(5));
  // Only the time stamp has moved, not a byte of content, yet that makes it a new version. The
  // entry for the old version is not removed, hence two.
  auto changed = ask(address(tif, "?thumb=96"));
  EXPECT_LT(changed.fd.get(), 0);
  EXPECT_EQ(entries(), 2u);
}

TEST_F(FileSourceAnswers, UndecodableFilesAreRefusedOncePerVersion) {
  const auto broken = dir.path() / "broken.png";
  std::filesystem::create_directories(dir.path());
  { std::ofstream(broken) << "no picture here"; }
  auto first = ask(address(broken, "?thumb=96"));
  EXPECT_EQ(first.status, 415);
  EXPECT_FALSE(first.body.empty());
  // The remembered failure answers without decoding: even a file that now
  // decodes but kept its size and time stamp is not tried again.
  const auto stamp = std::filesystem::last_write_time(broken);
  { std::ofstream(broken) << "no picture HERE"; }
  // The new text is as long as the old one and the time stamp is put back, so by path, size and
  // time this is still the version that failed.
  std::filesystem::last_write_time(broken, stamp);
  EXPECT_EQ(ask(address(broken, "?thumb=96")).status, 415);

  // A new version of the file is tried afresh.
  const auto good = dir.path() / "good.png";
  // Made under another name and then moved over the broken file, which brings its own size and
  // time stamp along.
  ASSERT_EQ(vips_pngsave(fx::flat(40, 30, 200).get(), good.c_str(), nullptr), 0);
  std::filesystem::rename(good, broken);
  auto fixed = ask(address(broken, "?thumb=96"));
  EXPECT_EQ(fixed.status, 200) << fixed.body;

  // A missing file is answered with 403, unlike the 415 for one that exists but cannot be decoded.
  EXPECT_EQ(ask(address(dir.path() / "missing.png")).status, 403);
  // Drawings are served as they are, even when a reduced copy is asked for.
  const auto svg = dir.write("logo.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>");
  auto drawing = ask(address(svg, "?thumb=96"));
  EXPECT_EQ(drawing.content_type, "image/svg+xml");
  EXPECT_EQ(body_of(drawing), read_all(svg));
}

// Each job reports that it is running and then waits for a common signal. That holds the threads
// in their jobs long enough to see how many run side by side.
TEST(WorkQueue, RunsEveryJobWithNoMoreThanItsThreadsAtOnce) {
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0, most = 0, done = 0;
  bool open = false;
  {
    // The queue lives in an inner block, while the mutex and the counters its jobs refer to are
    // declared outside and so outlive it.
    WorkQueue queue(2);
    for (int i = 0; i < 6; ++i) {
      queue.post([&] {
        std::unique_lock lock(mutex);
        // Raised under the mutex, so the highest number of jobs running at once is recorded
        // exactly.
        most = std::max(most, ++running);
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
        --running;
        ++done;
        changed.notify_all();
      });
    }
    std::unique_lock lock(mutex);
    // Waits until two jobs are inside at the same time. A queue that ran them one by one would
    // never get past this line.
    changed.wait(lock, [&] { return running == 2; });
    // Set while the mutex is held, so no job can check the flag and fall asleep just as the signal
    // is sent.
    open = true;
    changed.notify_all();
    // All six jobs must be finished before the block ends. The lock is declared after the queue
    // and is therefore released before the queue is destroyed.
    changed.wait(lock, [&] { return done == 6; });
  }
  EXPECT_EQ(most, 2);
  EXPECT_EQ(done, 6);
}

}  // namespace
}  // namespace pellum
