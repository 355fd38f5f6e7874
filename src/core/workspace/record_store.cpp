/*
 * Stores a workspace document as content-named files: each part is a JSON file, each page maps
 * part keys to part file names, and a manifest holds the index and the page names. Saving goes
 * through store_parts, which fills in the names, and then manifest_text, which lists them.
 * document_of_manifest goes the other way, from manifest to pages to parts to one assembled
 * document. Since a name is the hash of the text, unchanged content is never written twice and
 * several manifests can share files. sweep_parts removes old files that no given manifest reaches.
 */
#include "core/workspace/record_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <unordered_set>

#include "core/base/json_reading.h"
#include "core/base/os_error.h"
#include "core/base/unique_fd.h"
#include "core/workspace/workspace_parts.h"

namespace pellum {
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kSweepAgeMs = 60LL * 60 * 1000;
// Past this many new files one flush of the whole file system is cheaper than one per file.
constexpr std::size_t kSyncEachUpTo = 16;

// `r` must stay within 1 to 63: with 0 the right shift would be by 64, which is undefined.
std::uint64_t rotl(std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

// Every step can be undone (xor with a right shift, multiplication by an odd number), so two
// different inputs never give the same result here.
std::uint64_t finish(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

// 128 bits over the text in two lanes of 64-bit words (murmur-style mixing).
// Names only need to differ for different texts written by this program; no
// one gains by making two parts collide.
std::pair<std::uint64_t, std::uint64_t> text_hash(std::string_view text) {
  // These constants and the steps below decide every file name and, through page_of, the page of
  // every key. After a change, equal text would get a new name and no longer match the files
  // already stored.
  constexpr std::uint64_t c1 = 0x87c37b91114253d5ULL;
  constexpr std::uint64_t c2 = 0x4cf5ad432745937fULL;
  std::uint64_t h1 = 0x9e3779b97f4a7c15ULL ^ text.size();
  std::uint64_t h2 = 0x6a09e667f3bcc909ULL;
  const char* p = text.data();
  std::size_t n = text.size();
  while (n >= 16) {
    std::uint64_t k1 = 0;
    std::uint64_t k2 = 0;
    std::memcpy(&k1, p, 8);
    std::memcpy(&k2, p + 8, 8);
    k1 *= c1;
    k1 = rotl(k1, 31);
    k1 *= c2;
    h1 ^= k1;
    h1 = rotl(h1, 27);
    h1 += h2;
    h1 = h1 * 5 + 0x52dce729;
    k2 *= c2;
    k2 = rotl(k2, 33);
    k2 *= c1;
    h2 ^= k2;
    h2 = rotl(h2, 31);
    h2 += h1;
    h2 = h2 * 5 + 0x38495ab5;
    p += 16;
    n -= 16;
  }
  // The last 0 to 15 bytes, padded with zeros. The length is mixed in as well, so "a" and "a"
  // followed by a zero byte differ although their padded words are equal.
  std::uint64_t k1 = 0;
  std::uint64_t k2 = 0;
  std::memcpy(&k1, p, std::min<std::size_t>(n, 8));
  if (n > 8) std::memcpy(&k2, p + 8, n - 8);
  k1 ^= static_cast<std::uint64_t>(n) << 59;
  k1 *= c1;
  k1 = rotl(k1, 31);
  k1 *= c2;
  h1 ^= k1;
  k2 *= c2;
  k2 = rotl(k2, 33);
  k2 *= c1;
  h2 ^= k2;
  h1 ^= text.size();
  h2 ^= text.size();
  h1 += h2;
  h2 += h1;
  h1 = finish(h1);
  h2 = finish(h2);
  h1 += h2;
  h2 += h1;
  return {h1, h2};
}

// Fills from the right and keeps leading zeros, so 0x1f gives 000000000000001f. hex_named relies
// on the fixed width.
std::string hex64(std::uint64_t v) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, v >>= 4) out[static_cast<std::size_t>(i)] = digits[v & 15];
  return out;
}

// Flushing the folder makes the renames in it last through a crash. File systems that cannot flush
// a folder answer EINVAL or ENOTSUP, which counts as done.
Result<void> sync_folder(const fs::path& folder) {
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return fail(os_failure(errno));
  if (::fsync(dir.get()) != 0 && errno != EINVAL && errno != ENOTSUP) return fail(os_failure(errno));
  return {};
}

// lstat does not follow links, so a symbolic link under the name counts as absent.
bool exists_regular(const fs::path& file) {
  struct stat info {};
  return ::lstat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// One write may take only some of the bytes, so it goes on with the rest; an interrupted call is
// repeated.
Result<void> write_bytes(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return fail(os_failure(errno, "写入记录失败："));
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return {};
}

// A temporary file written and not yet in place (open only while it is written).
struct Pending {
  fs::path temporary;
  fs::path target;
  UniqueFd fd;
};

// Also right after some renames: a temporary file already moved is no longer there, and the error
// from removing it is ignored.
void discard(std::vector<Pending>& pending) {
  std::error_code ec;
  for (auto& p : pending) {
    p.fd = UniqueFd();
    fs::remove(p.temporary, ec);
  }
}

Result<std::string> read_text(const fs::path& file) {
  // O_NONBLOCK keeps the open from hanging on a named pipe, which the S_ISREG check on the open
  // descriptor then refuses.
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return fail(os_failure(errno, "读取记录失败："));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(os_failure(errno, "读取记录失败："));
  if (!S_ISREG(info.st_mode)) return fail("读取记录失败：不是普通文件");
  std::string text;
  text.resize(static_cast<std::size_t>(info.st_size));
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_failure(errno, "读取记录失败："));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // The file may have become shorter since fstat; only the bytes really read are kept.
  text.resize(got);
  return text;
}

// Collects the file names of a manifest's "pages" and nothing else.
class NamesReader final : public nlohmann::json_sax<Json> {
 public:
  std::unordered_set<std::string>* names = nullptr;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t& value) override {
    // The root object is depth 1 and the array under "pages" depth 2, so strings nested deeper, or
    // under another top-level key, are passed over.
    if (depth_ == 2 && in_parts_) names->insert(value);
    return true;
  }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return ++depth_ <= 256; }
  bool end_object() override {
    if (depth_ == 2) in_parts_ = false;
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override { return ++depth_ <= 256; }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool key(string_t& value) override {
    if (depth_ == 1) in_parts_ = value == "pages";
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  std::size_t depth_ = 0;
  bool in_parts_ = false;
};

}  // namespace

// Records in the history folder share the parts folder of the current record: a/history/x.json and
// a/x.json both give a/ plus kPartsFolder.
fs::path parts_folder_of(const fs::path& record_file) {
  fs::path folder = record_file.parent_path();
  if (folder.filename() == "history") folder = folder.parent_path();
  return folder / kPartsFolder;
}

// This exact text is what gets hashed, so a change to the indentation or the final newline renames
// every part. Invalid UTF-8 is replaced instead of making dump throw.
std::string part_text(const Json& value) {
  std::string text = value.dump(1, '\t', false, Json::error_handler_t::replace);
  text.push_back('\n');
  return text;
}

std::string part_file_name(std::string_view text) {
  const auto [a, b] = text_hash(text);
  return hex64(a) + hex64(b) + ".json";
}

namespace {

// The exact length keeps the two kinds apart: a part name has 37 characters and a page name 42,
// though both end in .json. A name that passes holds no slash, so it stays inside the folder it is
// joined to.
bool hex_named(std::string_view name, std::string_view ending) {
  if (name.size() != 32 + ending.size() || !name.ends_with(ending)) return false;
  for (std::size_t i = 0; i < 32; ++i)
    if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f'))) return false;
  return true;
}

}  // namespace

bool is_part_file_name(std::string_view name) { return hex_named(name, ".json"); }

std::string page_file_name(std::string_view text) {
  const auto [a, b] = text_hash(text);
  return hex64(a) + hex64(b) + ".page.json";
}

bool is_page_file_name(std::string_view name) { return hex_named(name, ".page.json"); }

// Depends on the key alone, so a key keeps its page whatever its part holds, as long as kNamePages
// and the hash stay the same.
std::size_t page_of(std::string_view key) { return text_hash(key).first % kNamePages; }

namespace {

// A key as a JSON string. Keys were read from JSON, so they are valid UTF-8,
// which goes as it is; only quotes, backslashes and control characters are
// escaped.
void append_quoted(std::string& out, std::string_view key) {
  static constexpr char digits[] = "0123456789abcdef";
  out.push_back('"');
  for (const char c : key) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (u < 0x20) {
      out += "\\u00";
      out.push_back(digits[u >> 4]);
      out.push_back(digits[u & 15]);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
}

}  // namespace

// Writes what is not yet on disk in three steps: temporary files, flush, renames. The names are
// set in `document` and also returned, but the on_disk flags are left as they were. On failure the
// temporary files are removed.
Result<StoredNames> store_parts(const fs::path& folder, StoredDocument& document) {
  StoredNames named;
  std::vector<Pending> pending;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(os_failure(ec, "创建目录失败："));
  // Names already written by this call. Their targets do not exist before the renames, so without
  // this set two parts with equal text would both write the same temporary file.
  std::unordered_set<std::string> this_save;
  // Writes `text` to a temporary file beside `name` unless a file of that name is there.
  auto put = [&](const std::string& name, const std::string& text) -> Result<void> {
    if (this_save.contains(name) || exists_regular(folder / name)) return {};
    this_save.insert(name);
    Pending p;
    p.target = folder / name;
    p.temporary = folder / ("." + name + ".tmp");
    p.fd = UniqueFd(::open(p.temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (p.fd.get() < 0) return fail(os_failure(errno, "写入记录失败："));
    // Recorded before the write, so that a failed write leaves the file where discard finds it.
    pending.push_back(std::move(p));
    if (auto written = write_bytes(pending.back().fd.get(), text); !written) return written;
    // The first few are flushed one by one; past them, one flush of the file
    // system below does for all. Every file is closed at once: a whole
    // document is tens of thousands of them.
    if (pending.size() <= kSyncEachUpTo && ::fdatasync(pending.back().fd.get()) != 0)
      return fail(os_failure(errno, "写入记录失败："));
    pending.back().fd = UniqueFd();
    return {};
  };
  for (std::size_t i = 0; i < document.pages.size(); ++i) {
    StoredPage& page = document.pages[i];
    // Skips the page's parts too, so a page with a changed part must not be marked on_disk.
    if (page.on_disk) continue;
    std::string text = "{";
    bool first = true;
    for (auto& part : page.parts) {
      if (!part.on_disk) {
        std::string part_body;
        // A part that already has a name is turned into text only if its file turns out to be
        // missing.
        if (part.name.empty()) {
          part_body = part_text(*part.value);
          part.name = part_file_name(part_body);
        }
        // Reported even when a file with this content is already there and nothing gets written.
        named.parts.push_back({part.key, part.value, part.name});
        if (!this_save.contains(part.name) && !exists_regular(folder / part.name)) {
          if (part_body.empty()) part_body = part_text(*part.value);
          if (auto put_part = put(part.name, part_body); !put_part) {
            discard(pending);
            return std::unexpected(put_part.error());
          }
        }
      }
      text += first ? "\n  " : ",\n  ";
      first = false;
      append_quoted(text, part.key);
      text += ": \"" + part.name + "\"";
    }
    // A page without parts becomes "{}" and a newline.
    text += first ? "}\n" : "\n}\n";
    page.name = page_file_name(text);
    named.pages.push_back({i, page.version, page.name});
    if (auto put_page = put(page.name, text); !put_page) {
      discard(pending);
      return std::unexpected(put_page.error());
    }
  }
  if (pending.empty()) return named;
  // With 16 files put has flushed each one; with 17 the last is still unflushed. Data must be on
  // disk before the renames, or a crash could leave a final name on incomplete content, which
  // later saves would take for a finished file.
  if (pending.size() > kSyncEachUpTo) {
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0 || ::syncfs(dir.get()) != 0) {
      // Without syncfs every file is flushed on its own.
      for (std::size_t i = kSyncEachUpTo; i < pending.size(); ++i) {
        // put closed the file, but flushing through a new descriptor covers the same data. The
        // loop starts after the 16 already flushed.
        UniqueFd fd(::open(pending[i].temporary.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (fd.get() < 0 || ::fdatasync(fd.get()) != 0) {
          const int error = errno;
          discard(pending);
          return fail(os_failure(error, "写入记录失败："));
        }
      }
    }
  }
  // `pending` holds a page's new parts before the page, so a page gets its final name only after
  // the parts it names. Files renamed before a failure stay: they are complete, and a later save
  // can use them.
  for (auto& p : pending) {
    if (::rename(p.temporary.c_str(), p.target.c_str()) != 0) {
      // Taken before discard, whose own calls may change errno.
      const int error = errno;
      discard(pending);
      return fail(os_failure(error, "写入记录失败："));
    }
  }
  if (auto flushed = sync_folder(folder); !flushed) return fail("写入记录失败：", flushed.error());
  return named;
}

// Looks only at pages marked on_disk, and does not open them to check their parts.
bool pages_missing(const fs::path& folder, const StoredDocument& document) {
  for (const auto& page : document.pages)
    if (page.on_disk && !exists_regular(folder / page.name)) return true;
  return false;
}

// `header` must have neither an "index" nor a "pages" key, since both are added here and would
// appear twice.
std::string manifest_text(const Json& header, const StoredDocument& document) {
  std::string index = document.index.dump(1, '\t', false, Json::error_handler_t::replace);
  const std::size_t size = index.size() + 1024 + document.pages.size() * 48;
  std::string text;
  text.reserve(size);
  text += "{\n";
  for (auto it = header.begin(); it != header.end(); ++it) {
    text += "  ";
    text += Json(it.key()).dump();
    text += ": ";
    text += it.value().dump(-1, ' ', false, Json::error_handler_t::replace);
    // The comma is right even after the last header entry, because the index always follows.
    text += ",\n";
  }
  text += "  \"index\": ";
  text += index;
  text += ",\n  \"pages\": [";
  bool first = true;
  for (const auto& page : document.pages) {
    text += first ? "\n    \"" : ",\n    \"";
    first = false;
    text += page.name;
    text += '"';
  }
  text += first ? "]\n}\n" : "\n  ]\n}\n";
  return text;
}

// Names are checked for their form before they are joined to `folder`. One missing or invalid page
// or part fails the whole read, so a partial document is never returned.
Result<Json> document_of_manifest(Json manifest, const fs::path& folder, std::size_t max_depth) {
  auto index = manifest.find("index");
  auto pages = manifest.find("pages");
  if (index == manifest.end() || !index->is_object() || pages == manifest.end() || !pages->is_array())
    return fail("读取记录失败：不是有效的工作区记录");
  PartsUpdate update;
  update.index = std::move(*index);
  Json names = Json::object();
  for (const auto& page : *pages) {
    if (!page.is_string() || !is_page_file_name(page.get_ref<const std::string&>()))
      return fail("读取记录失败：不是有效的工作区记录");
    auto text = read_text(folder / page.get_ref<const std::string&>());
    if (!text) return fail("读取记录失败：缺少名称页 " + page.get<std::string>() + "：", text.error());
    auto read = read_json_document(*text, 2);
    if (!read || !read->is_object()) return fail("读取记录失败：名称页无效 " + page.get<std::string>());
    // If two pages name the same key, the later page wins.
    for (auto& [key, name] : read->items()) names[key] = std::move(name);
  }
  for (const auto& [key, name] : names.items()) {
    if (!name.is_string() || !is_part_file_name(name.get_ref<const std::string&>()))
      return fail("读取记录失败：不是有效的工作区记录");
    auto text = read_text(folder / name.get_ref<const std::string&>());
    if (!text) return fail("读取记录失败：缺少工作区部分 " + key + "：", text.error());
    auto value = read_json_document(*text, max_depth);
    if (!value || !value->is_object()) return fail("读取记录失败：工作区部分无效 " + key);
    update.parts.emplace(key, std::move(*value));
  }
  DocumentParts parts;
  parts.apply(std::move(update));
  auto doc = parts.assemble();
  if (!doc) return fail("读取记录失败：", doc.error());
  if (!doc->is_object() || !doc->contains("projects")) return fail("读取记录失败：不是有效的工作区记录");
  // Each part passed the limit on its own, but assembling can nest it deeper, so the whole is
  // measured again.
  if (json_depth(*doc) > max_depth) return fail("读取记录失败：" + too_deep_document_text(max_depth));
  // The remaining header entries stay beside "workspace" in the answer.
  manifest.erase("index");
  manifest.erase("pages");
  manifest["workspace"] = std::move(*doc);
  return manifest;
}

// Works from memory and reads no files, so every part needs its value, also those marked on_disk.
Result<Json> assemble_stored(const StoredDocument& document) {
  PartsUpdate update;
  update.index = document.index;
  for (const auto& page : document.pages)
    for (const auto& part : page.parts) update.parts.emplace(part.key, *part.value);
  DocumentParts parts;
  parts.apply(std::move(update));
  return parts.assemble();
}

// `manifests` must list every record whose files should stay, including those in history, which
// share this folder. First it collects the page names, then the parts of the pages that stay, and
// only then removes files.
void sweep_parts(const fs::path& folder, const std::vector<fs::path>& manifests, std::int64_t now_ms) {
  std::unordered_set<std::string> named;
  for (const auto& file : manifests) {
    std::ifstream in(file, std::ios::binary);
    if (!in) continue;
    NamesReader reader;
    reader.names = &named;
    (void)Json::sax_parse(in, &reader, nlohmann::detail::input_format_t::json, false);
  }
  const auto age_of = [&](const fs::path& file) -> std::optional<std::int64_t> {
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return now_ms - static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000;
  };
  // The pages that stay (named, or too young to go) keep every part they name.
  std::vector<std::string> pages;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!is_page_file_name(name)) continue;
    const auto age = age_of(it->path());
    // A young page may belong to a save whose manifest is not written yet. If it is five minutes
    // old and names a part from last week, that part has to stay although no manifest leads to it.
    if (named.contains(name) || (age && *age <= kSweepAgeMs)) pages.push_back(name);
  }
  for (const auto& page : pages) {
    auto text = read_text(folder / page);
    if (!text) continue;
    auto read = read_json_document(*text, 2);
    if (!read || !read->is_object()) continue;
    named.insert(page);
    for (const auto& [key, name] : read->items())
      if (name.is_string()) named.insert(name.get<std::string>());
  }
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const bool temporary = name.starts_with(".") && name.ends_with(".tmp");
    // Files whose names fit neither form are left alone. Temporary files are judged by age only.
    if (!temporary && (!(is_part_file_name(name) || is_page_file_name(name)) || named.contains(name))) continue;
    const auto age = age_of(it->path());
    std::error_code gone;
    // Exactly one hour old still stays, as does a file dated in the future, whose age is negative.
    // A failed removal is ignored; the next sweep meets the file again.
    if (age && *age > kSweepAgeMs) fs::remove(it->path(), gone);
  }
}

}  // namespace pellum
