/*
 * Keeps a journal of JSON lines chained by hashes: each written line carries a number, the hash of
 * the line before and a SHA-256 of its own bytes. Appending takes an exclusive lock, moves an
 * unfinished last line aside, reads the tail to find where the chain goes on and which ids are
 * already there, then writes the new lines as one batch. Readers take no lock and stop at the last
 * newline, so a line still being written is not shown. Verification walks forward from the genesis
 * hash and reports the first fault.
 */
#include "core/workspace/audit_journal.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <map>
#include <set>

#include "core/archive/archive_verify.h"
#include "core/base/os_error.h"
#include "core/base/sha256.h"
#include "core/base/unique_fd.h"
#include "core/workspace/workspace_file.h"

namespace pellum {
namespace fs = std::filesystem;

namespace {

// The hash member has a fixed width of 9 + 64 + 2 = 75 bytes and stands last, so it can be cut off
// the end of a line without parsing the JSON.
constexpr std::string_view kHashKey = ",\"hash\":\"";
constexpr std::size_t kHashLength = 64;
// `,"hash":"` + 64 digits + `"}`
constexpr std::size_t kSuffixLength = kHashKey.size() + kHashLength + 2;
constexpr std::string_view kLinePrefix = "{\"n\":";
constexpr std::string_view kPrevKey = ",\"prev\":\"";

// How far back an append looks for ids it may have written already: a page
// whose answer was lost sends the same entries again, and other writers may
// have added some lines since; so twice the batch and a few more.
constexpr std::size_t kTailLines = 64;
constexpr std::uint64_t kTailBytes = std::uint64_t{16} << 20;
constexpr std::size_t kChunk = std::size_t{1} << 16;
// The failure text in check_audit_entry names this size as 256 KiB.
constexpr std::size_t kEntryLimit = std::size_t{256} << 10;

constexpr const char* kOpenFailed = "打开审计日志失败：";
constexpr const char* kReadFailed = "读取审计日志失败：";
constexpr const char* kWriteFailed = "写入审计日志失败：";

// The parts of a line in this module's form; nothing when it is not one.
struct LineHead {
  std::uint64_t n = 0;
  // The three views point into the parsed line, so they are valid only while that text lives
  // unchanged.
  std::string_view prev;
  std::string_view hash;
  std::string_view hashed;  // the bytes the own hash covers
};

bool is_hex(std::string_view text) { return is_sha256_hex(text, true); }

// Checks the fixed head and tail by position and leaves the JSON between them unparsed. A line may
// pass here and still hold broken JSON or a wrong hash; the callers test for that themselves.
std::optional<LineHead> parse_line(std::string_view line) {
  if (line.size() < kLinePrefix.size() + kPrevKey.size() + kHashLength + kSuffixLength ||
      !line.starts_with(kLinePrefix))
    return std::nullopt;
  LineHead head;
  const char* digits = line.data() + kLinePrefix.size();
  // from_chars takes no sign or blank for an unsigned number and reports an overflow, so a number
  // beyond 64 bits makes the line count as foreign.
  const auto [end, ec] = std::from_chars(digits, line.data() + line.size(), head.n);
  if (ec != std::errc{} || end == digits) return std::nullopt;
  std::string_view rest(end, static_cast<std::size_t>(line.data() + line.size() - end));
  if (!rest.starts_with(kPrevKey) || rest.size() < kPrevKey.size() + kHashLength + 1) return std::nullopt;
  head.prev = rest.substr(kPrevKey.size(), kHashLength);
  if (!is_hex(head.prev) || rest[kPrevKey.size() + kHashLength] != '"') return std::nullopt;
  const std::string_view suffix = line.substr(line.size() - kSuffixLength);
  if (!suffix.starts_with(kHashKey) || !suffix.ends_with("\"}")) return std::nullopt;
  head.hash = suffix.substr(kHashKey.size(), kHashLength);
  if (!is_hex(head.hash)) return std::nullopt;
  // Everything before `,"hash":"` is covered, the number and the previous hash included; this must
  // be the same span that make_line hashes.
  head.hashed = line.substr(0, line.size() - kSuffixLength);
  return head;
}

std::string hash_of(std::string_view bytes) {
  Sha256 hasher;
  hasher.update(bytes);
  return hasher.hex_digest();
}

std::string utc_time(std::int64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm parts{};
  if (::gmtime_r(&seconds, &parts) == nullptr) return {};
  char text[40];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  // Adding 1000 and dropping the first digit pads the milliseconds: 5007 ms leaves 7, "1007"
  // becomes "007", and the time ends in "05.007Z". This needs a non-negative time, which
  // check_audit_entry ensures for `ts`.
  return std::string(text, n) + "." + std::to_string(1000 + ms % 1000).substr(1) + "Z";
}

// Ill-formed UTF-8 is replaced instead of raising an exception, and the output has no line breaks,
// so an entry stays on one line.
std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// One line of the journal: the fixed head, the entry, and its own hash.
std::string make_line(std::uint64_t n, const std::string& prev, const Json& entry) {
  std::string line(kLinePrefix);
  line += std::to_string(n);
  line += kPrevKey;
  line += prev;
  line += '"';
  for (const auto& [key, value] : entry.items()) {
    line += ',';
    line += dump(Json(key));
    line += ':';
    line += dump(value);
  }
  // The hash is taken before its own member and the closing brace are added. As `prev` is part of
  // the hashed text, altering an old line breaks the link to the line after it.
  const std::string own = hash_of(line);
  line += kHashKey;
  line += own;
  line += "\"}";
  return line;
}

// Copies only the known members, so others the page sent do not reach the journal. The user and
// installation come from `author`, even if the page's entry names its own.
Json journal_entry(const Json& page, const AuditAuthor& author, bool imported) {
  Json entry = Json::object();
  entry["id"] = page.at("id");
  const std::int64_t ts = page.at("ts").get<std::int64_t>();
  entry["ts"] = ts;
  entry["time"] = utc_time(ts);
  entry["user"] = author.user;
  entry["installation"] = author.installation;
  entry["action"] = page.at("action");
  entry["detail"] = page.value("detail", std::string());
  // The optional members may have passed the check as null; those and empty texts are left out of
  // the line.
  for (const char* key : {"project", "experiment"})
    if (page.contains(key) && page[key].is_string() && !page[key].get_ref<const std::string&>().empty())
      entry[key] = page[key];
  if (page.contains("changes") && page["changes"].is_array() && !page["changes"].empty())
    entry["changes"] = page["changes"];
  // What a signature covers and the signature itself (core/sign/signed_record.h).
  if (page.contains("signature") && page["signature"].is_object()) entry["signature"] = page["signature"];
  if (imported) entry["imported"] = true;
  return entry;
}

Result<void> pread_fully(int fd, char* into, std::size_t size, std::uint64_t at) {
  // A read may return fewer bytes than asked, so it goes on until the span is full. pread leaves
  // the descriptor's own position alone.
  while (size > 0) {
    const ssize_t got = ::pread(fd, into, size, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(os_failure(errno, kReadFailed));
    if (got == 0) return fail(std::string(kReadFailed) + "文件在读取时变短了");
    into += got;
    size -= static_cast<std::size_t>(got);
    at += static_cast<std::uint64_t>(got);
  }
  return {};
}

// Reads lines backwards from `end`: each call gives the complete line that ends
// before the current position (without its newline) and its start.
class BackwardLines {
 public:
  // `end` must be 0 or just past a newline, such as the result of complete_end or the start of a
  // line returned earlier.
  BackwardLines(int fd, std::uint64_t end) : fd_(fd), pos_(end) {}

  // False at the start of the file. `line` is empty for an empty line.
  Result<bool> next(std::string& line, std::uint64_t& start) {
    if (pos_ == 0) return false;
    // pos_ is just past a newline (or the end of complete data): the line ends at pos_ - 1.
    std::uint64_t cursor = pos_ - 1;
    std::string collected;
    for (;;) {
      if (cursor == 0) {
        start = 0;
        break;
      }
      const std::uint64_t from = cursor > kChunk ? cursor - kChunk : 0;
      std::string chunk(static_cast<std::size_t>(cursor - from), '\0');
      if (auto read = pread_fully(fd_, chunk.data(), chunk.size(), from); !read) return std::unexpected(read.error());
      const std::size_t at = chunk.rfind('\n');
      if (at != std::string::npos) {
        collected.insert(0, chunk, at + 1, std::string::npos);
        start = from + at + 1;
        break;
      }
      // No newline in this chunk means the line began earlier, so the piece goes in front of what
      // is collected and the search moves one chunk back.
      collected.insert(0, chunk);
      cursor = from;
    }
    line = std::move(collected);
    // The start of this line is just past the newline of the one before, which is the position the
    // next call needs.
    pos_ = start;
    return true;
  }

 private:
  int fd_;
  std::uint64_t pos_;
};

// The end of the last complete line at or before `size` (0 when there is none).
Result<std::uint64_t> complete_end(int fd, std::uint64_t size) {
  // Searches backwards in chunks for the last newline. For "ab\ncd" the result is 3, and the 2
  // bytes after it are an unfinished line.
  std::uint64_t cursor = size;
  while (cursor > 0) {
    const std::uint64_t from = cursor > kChunk ? cursor - kChunk : 0;
    std::string chunk(static_cast<std::size_t>(cursor - from), '\0');
    if (auto read = pread_fully(fd, chunk.data(), chunk.size(), from); !read) return std::unexpected(read.error());
    const std::size_t at = chunk.rfind('\n');
    if (at != std::string::npos) return from + at + 1;
    cursor = from;
  }
  return 0;
}

// Holds an exclusive lock on the whole journal for as long as it lives.
Result<void> lock_whole(int fd) {
  // The zeroed start and length make the lock cover the whole file, including what is appended
  // later. An open file description lock belongs to this open call, so two tasks of one process
  // also exclude each other, and it ends when the descriptor is closed.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  for (;;) {
    if (::fcntl(fd, F_OFD_SETLKW, &lock) == 0) return {};
    if (errno == EINTR) continue;
    if (errno != EINVAL) return fail(os_failure(errno, "锁定审计日志失败："));
    // A kernel without open file description locks: the whole-file flock.
    while (::flock(fd, LOCK_EX) != 0)
      if (errno != EINTR) return fail(os_failure(errno, "锁定审计日志失败："));
    return {};
  }
}

bool is_id(std::string_view id) {
  // With no quote or backslash allowed, an id looks the same in JSON as in memory, which lets
  // entry_id cut it out at the next quote.
  return !id.empty() && id.size() <= 128 && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// The entry's id: it follows the line's head, as every line is written.
std::string entry_id(const std::string& line) {
  constexpr std::string_view key = ",\"id\":\"";
  const std::size_t head = line.find(kPrevKey);
  if (head != std::string::npos) {
    // Skips the previous hash and its closing quote. The caller passes only lines that parse_line
    // accepted, so this position lies inside the line.
    const std::size_t at = head + kPrevKey.size() + kHashLength + 1;
    if (line.compare(at, key.size(), key) == 0) {
      const std::size_t from = at + key.size();
      const std::size_t to = line.find('"', from);
      if (to != std::string::npos && is_id(std::string_view(line).substr(from, to - from)))
        return line.substr(from, to - from);
    }
  }
  // The slower way for a line whose id does not come directly after the head; an empty result
  // means that no id was found.
  const Json parsed = Json::parse(line, nullptr, false);
  if (parsed.is_object() && parsed.contains("id") && parsed["id"].is_string()) return parsed["id"].get<std::string>();
  return {};
}

// Copies the bytes from `from` to `size` into a file beside the journal and only then cuts them
// off. The copy is synced and closed first, so a crash in between can leave the bytes in both
// places but not in neither.
Result<void> set_torn_aside(const fs::path& file, int fd, std::uint64_t from, std::uint64_t size, std::int64_t now_ms) {
  std::string torn(static_cast<std::size_t>(size - from), '\0');
  if (auto read = pread_fully(fd, torn.data(), torn.size(), from); !read) return read;
  // A name of its own, even for two unfinished lines set aside in one millisecond.
  UniqueFd out;
  for (int n = 0; out.get() < 0; ++n) {
    const std::string name = "audit-torn-" + std::to_string(now_ms) + (n > 0 ? "-" + std::to_string(n) : "") + ".txt";
    out.reset(::open((file.parent_path() / name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
    // Only a taken name leads to another try: "audit-torn-5000.txt", then "audit-torn-5000-1.txt"
    // and so on. Other errors end the loop at once.
    if (out.get() < 0 && (errno != EEXIST || n >= 1000)) return fail(os_failure(errno, kWriteFailed));
  }
  if (auto written = write_all(out.get(), torn); !written) return fail(kWriteFailed, written.error());
  if (::fsync(out.get()) != 0) return fail(os_failure(errno, kWriteFailed));
  if (const int closed = out.close_checked(); closed != 0) return fail(os_failure(closed, kWriteFailed));
  if (::ftruncate(fd, static_cast<off_t>(from)) != 0) return fail(os_failure(errno, kWriteFailed));
  return {};
}

Result<void> check_text(const Json& entry, const char* key, std::size_t limit, bool optional) {
  const auto it = entry.find(key);
  // A null counts as missing: fine for an optional member, a failure for a required one.
  if (it == entry.end() || it->is_null()) {
    if (optional) return {};
    return fail(std::string("invalid audit entry: `") + key + "` is missing");
  }
  if (!it->is_string() || it->get_ref<const std::string&>().size() > limit)
    return fail(std::string("invalid audit entry: `") + key + "` must be a text of at most " + std::to_string(limit) +
                " bytes");
  return {};
}

// Reads a file forwards in chunks, a line at a time.
class ForwardLines {
 public:
  // The descriptor must be freshly opened, since reading starts at its current position while the
  // reported offsets count from 0.
  explicit ForwardLines(int fd) : fd_(fd) {}

  // False at the end. `complete` is false for a last line without its newline.
  Result<bool> next(std::string& line, bool& complete, std::uint64_t& start) {
    line.clear();
    start = offset_;
    for (;;) {
      const std::size_t at = buffer_.find('\n', used_);
      if (at != std::string::npos) {
        line.append(buffer_, used_, at - used_);
        offset_ += at - used_ + 1;
        used_ = at + 1;
        complete = true;
        return true;
      }
      // The buffer holds no further newline, so its rest is moved into `line` before the buffer is
      // refilled. A line longer than one read is put together over several rounds.
      line.append(buffer_, used_, std::string::npos);
      offset_ += buffer_.size() - used_;
      buffer_.resize(std::size_t{1} << 20);
      used_ = 0;
      ssize_t got;
      do got = ::read(fd_, buffer_.data(), buffer_.size());
      while (got < 0 && errno == EINTR);
      if (got < 0) return fail(os_failure(errno, kReadFailed));
      buffer_.resize(static_cast<std::size_t>(got));
      if (got == 0) {
        complete = false;
        // A file ending in a newline simply ends here. For "ab\ncd" the second call returns "cd"
        // with `complete` false, and the third returns false.
        return !line.empty();
      }
    }
  }

 private:
  int fd_;
  std::string buffer_;
  // Bytes of buffer_ before this index have been handed out.
  std::size_t used_ = 0;
  // The file position of the byte at used_, from which each line's start is taken.
  std::uint64_t offset_ = 0;
};

Result<UniqueFd> open_for_reading(const fs::path& file, bool& exists) {
  // O_NONBLOCK keeps the open from waiting for a writer if the name is a pipe; the check for a
  // regular file then refuses it.
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) {
    // A missing journal is no error. The returned descriptor is empty in that case, so callers
    // must look at `exists` before using it.
    if (errno == ENOENT) {
      exists = false;
      return UniqueFd();
    }
    return fail(os_failure(errno, kOpenFailed));
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(os_failure(errno, kOpenFailed));
  if (!S_ISREG(info.st_mode)) return fail(std::string(kOpenFailed) + "不是普通文件");
  exists = true;
  return fd;
}

}  // namespace

fs::path audit_journal_file(const fs::path& root) { return root / kRecordFolder / kAuditJournalName; }

std::string audit_genesis_hash() { return hash_of(kAuditGenesis); }

std::string account_real_name() {
  const char* real = g_get_real_name();
  // GLib answers "Unknown" when it cannot find the real name, so that text is treated like an
  // empty one and the login name is used.
  if (real != nullptr && *real != '\0' && std::string_view(real) != "Unknown") return real;
  const char* login = g_get_user_name();
  return login != nullptr ? login : "";
}

std::string_view chain_fault_name(ChainFault fault) {
  switch (fault) {
    case ChainFault::None: return "intact";
    case ChainFault::Changed: return "changed";
    case ChainFault::Missing: return "missing";
    case ChainFault::OutOfOrder: return "outOfOrder";
    case ChainFault::Truncated: return "truncated";
  }
  return "intact";
}

// Must have accepted an entry before append_audit_entries gets it, because the code there reads
// `id`, `ts` and `action` without checking them.
Result<void> check_audit_entry(const Json& entry) {
  if (!entry.is_object()) return fail("invalid audit entry: expected an object");
  if (auto ok = check_text(entry, "id", 128, false); !ok) return ok;
  if (!is_id(entry["id"].get<std::string>()))
    return fail("invalid audit entry: `id` must be letters, digits, '-' or '_'");
  if (!entry.contains("ts") || !entry["ts"].is_number_integer() || entry["ts"].get<std::int64_t>() < 0)
    return fail("invalid audit entry: `ts` must be a time in milliseconds");
  if (auto ok = check_text(entry, "action", 256, false); !ok) return ok;
  if (auto ok = check_text(entry, "detail", 65536, true); !ok) return ok;
  if (auto ok = check_text(entry, "project", 128, true); !ok) return ok;
  if (auto ok = check_text(entry, "experiment", 128, true); !ok) return ok;
  // A null `changes` or `signature` passes as if absent, and journal_entry leaves it out.
  if (entry.contains("changes") && !entry["changes"].is_null()) {
    const Json& changes = entry["changes"];
    if (!changes.is_array()) return fail("invalid audit entry: `changes` must be a list");
    for (const auto& change : changes)
      if (!change.is_object() || !change.contains("what") || !change["what"].is_string())
        return fail("invalid audit entry: each change must be an object with a `what` text");
  }
  if (entry.contains("signature") && !entry["signature"].is_null() && !entry["signature"].is_object())
    return fail("invalid audit entry: `signature` must be an object");
  // Measures the serialized text, so escapes count: a line break in `detail` takes two bytes here.
  if (dump(entry).size() > kEntryLimit) return fail("invalid audit entry: larger than 256 KiB");
  return {};
}

Result<AuditAppended> append_audit_entries(const fs::path& file, const std::vector<Json>& entries,
                                           const std::vector<Json>& imports, const AuditAuthor& author,
                                           std::int64_t now_ms) {
  const fs::path folder = file.parent_path();
  std::error_code ec;
  // The data directory itself must exist already. Without this test create_directories would build
  // the whole path, for example under a drive that is not mounted.
  if (!fs::is_directory(folder.parent_path(), ec)) return fail(std::string(kOpenFailed) + "数据目录不存在");
  fs::create_directories(folder, ec);
  if (ec) return fail(os_failure(ec, "创建目录失败："));

  UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (fd.get() < 0) return fail(os_failure(errno, kOpenFailed));
  // The lock comes before the size is read. Otherwise another writer could add lines in between,
  // and two lines would get the same number and previous hash.
  if (auto locked = lock_whole(fd.get()); !locked) return std::unexpected(locked.error());
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(os_failure(errno, kOpenFailed));
  if (!S_ISREG(info.st_mode)) return fail(std::string(kOpenFailed) + "不是普通文件");

  AuditAppended out;
  const auto size = static_cast<std::uint64_t>(info.st_size);
  auto end = complete_end(fd.get(), size);
  if (!end) return std::unexpected(end.error());
  // Bytes after the last newline come from an interrupted write; left in place, they would run
  // together with the first new line.
  if (*end < size) {
    if (auto aside = set_torn_aside(file, fd.get(), *end, size, now_ms); !aside) return std::unexpected(aside.error());
    out.torn_bytes = size - *end;
  }

  // The last lines: the chain goes on from the newest, and ids found there are written already.
  std::map<std::string, std::string> written_ids;
  std::string last_hash = audit_genesis_hash();
  std::uint64_t last_n = 0;
  {
    BackwardLines back(fd.get(), *end);
    std::string line;
    std::uint64_t start = 0;
    std::size_t seen = 0;
    // Damaged lines still take up a number. If the two newest are unreadable and the third has
    // number 7, last_n becomes 9 and the next line gets 10.
    std::uint64_t after_numbered = 0;  // lines newer than the newest one with a number
    bool numbered = false;
    start = *end;
    // For 10 entries without imports this is 2 * 10 + 64 = 84 lines. An id further back than that
    // is not recognized and would be written again.
    const std::size_t look_back = 2 * (entries.size() + imports.size()) + kTailLines;
    while (seen < look_back && *end - start <= kTailBytes) {
      auto more = back.next(line, start);
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      const auto head = parse_line(line);
      // The newest line decides the link. If it is damaged, the hash of all its bytes is used, so
      // that the new line is still tied to what stands there.
      if (seen == 0) last_hash = head ? std::string(head->hash) : hash_of(line);
      if (!numbered) {
        if (head) {
          last_n = head->n + after_numbered;
          numbered = true;
        } else {
          after_numbered += 1;
        }
      }
      if (head) {
        if (std::string id = entry_id(line); !id.empty()) written_ids.emplace(std::move(id), std::string(head->hash));
      }
      seen += 1;
    }
    if (!numbered) last_n = after_numbered;
  }

  std::string batch;
  // Returns the hash for an entry whether it is written now or was found earlier, so a page that
  // sends a batch again gets the same hashes. An id repeated within the batch is also written
  // once.
  auto add = [&](const Json& page, bool imported) -> std::string {
    const std::string id = page.at("id").get<std::string>();
    if (auto it = written_ids.find(id); it != written_ids.end()) {
      out.skipped += 1;
      return it->second;
    }
    last_n += 1;
    std::string line = make_line(last_n, last_hash, journal_entry(page, author, imported));
    // make_line produces the form parse_line accepts, so the result is present. The assignment
    // copies the hash out of `line` before that goes away.
    last_hash = parse_line(line)->hash;
    written_ids.emplace(id, last_hash);
    batch += line;
    batch += '\n';
    out.written += 1;
    return last_hash;
  };
  // Tests the end of the complete lines, so a journal that held only an unfinished line counts as
  // empty too.
  if (*end == 0) {
    // An import that is also sent as an entry is written once, as the entry.
    std::set<std::string> sent;
    for (const Json& page : entries) sent.insert(page.at("id").get<std::string>());
    for (const Json& page : imports)
      if (!sent.contains(page.at("id").get<std::string>())) (void)add(page, true);  // no hash is asked for
  }
  // One hash for each entry in the order sent, skipped ones included; imports add none.
  for (const Json& page : entries) out.hashes.push_back(add(page, false));
  if (!batch.empty()) {
    if (auto written = write_all(fd.get(), batch); !written) {
      // Whatever part of the batch reached the file is cut off again, so no half line stays.
      (void)::ftruncate(fd.get(), static_cast<off_t>(*end));  // the write's failure is the one reported
      return fail(kWriteFailed, written.error());
    }
    // The batch is synced before the hashes are returned, so a successful answer refers to lines
    // handed to the disk.
    if (::fsync(fd.get()) != 0) return fail(os_failure(errno, kWriteFailed));
  }
  out.last_line = last_n;
  return out;
}

// Walks backwards from `before` and collects matching lines until `limit` entries are found, the
// byte budget is used up or the file begins. A page may therefore be short or even empty while
// older lines remain; `next` tells where to go on.
Result<AuditPage> read_audit_page(const fs::path& file, std::uint64_t before, std::size_t limit,
                                  const AuditFilter& filter, std::uint64_t scan_budget) {
  AuditPage page;
  bool exists = false;
  auto fd = open_for_reading(file, exists);
  if (!fd) return std::unexpected(fd.error());
  if (!exists) return page;
  struct stat info {};
  if (::fstat(fd->get(), &info) != 0) return fail(os_failure(errno, kReadFailed));
  auto end = complete_end(fd->get(), static_cast<std::uint64_t>(info.st_size));
  if (!end) return std::unexpected(end.error());

  std::string line;
  std::uint64_t start = 0;
  {
    // The newest line is read separately, so last_line refers to the journal's end whichever page
    // is asked for.
    BackwardLines last(fd->get(), *end);
    auto got = last.next(line, start);
    if (!got) return std::unexpected(got.error());
    if (*got)
      if (auto head = parse_line(line)) page.last_line = head->n;
  }

  // 0 and positions past the end both mean the end, for example when the file has become shorter
  // since the last page.
  const std::uint64_t from = before == 0 || before > *end ? *end : before;
  BackwardLines back(fd->get(), from);
  // The key is written as make_line writes it, with the closing quote, so `"project":"p1"` does
  // not match a project named p12.
  const std::string project_key = filter.project.empty() ? "" : "\"project\":" + dump(Json(filter.project));
  const std::string experiment_key = filter.experiment.empty() ? "" : "\"experiment\":" + dump(Json(filter.experiment));
  std::uint64_t scanned = 0;
  page.next = from;
  while (page.entries.size() < limit && scanned < scan_budget) {
    auto got = back.next(line, start);
    if (!got) return std::unexpected(got.error());
    if (!*got) break;
    scanned += line.size() + 1;
    // Set before the filters, so lines that do not match are not read again for the next page.
    page.next = start;
    if (!project_key.empty() && line.find(project_key) == std::string::npos) continue;
    if (!experiment_key.empty() && line.find(experiment_key) == std::string::npos) continue;
    Json entry = Json::parse(line, nullptr, false);
    if (!entry.is_object()) {
      // An unreadable line cannot be assigned to a project or experiment, so it appears only in
      // the unfiltered list.
      if (!project_key.empty() || !experiment_key.empty()) continue;
      entry = Json::object();
      entry["damaged"] = true;
      // The cut at 200 bytes may split a character; dump replaces the broken piece, which leaves
      // text that can be sent as JSON.
      entry["text"] = dump(Json(line.substr(0, 200)));
    }
    entry["offset"] = start;
    page.entries.push_back(std::move(entry));
  }
  return page;
}

Result<std::vector<std::string>> project_audit_lines(const fs::path& file, std::string_view project,
                                                     const std::stop_token& stop) {
  std::vector<std::string> lines;
  bool exists = false;
  auto fd = open_for_reading(file, exists);
  if (!fd) return std::unexpected(fd.error());
  if (!exists) return lines;
  const std::string key = "\"project\":" + dump(Json(std::string(project)));
  ForwardLines forward(fd->get());
  std::string line;
  bool complete = false;
  std::uint64_t start = 0;
  for (;;) {
    if (stop.stop_requested()) return fail("已取消");
    auto got = forward.next(line, complete, start);
    if (!got) return std::unexpected(got.error());
    // An unfinished last line is left out, as another writer may still be adding to it.
    if (!*got || !complete) break;
    if (line.find(key) == std::string::npos) continue;
    const Json entry = Json::parse(line, nullptr, false);
    // The text search above is only a quick filter and also hits a nested `project`; the parsed
    // entry decides. The line is kept byte for byte, so its hash still fits.
    if (entry.is_object() && entry.value("project", std::string()) == project) lines.push_back(line);
  }
  return lines;
}

// Goes through the lines in order and stops at the first fault. A fault is a normal result carried
// in the report; the error side is for failed opens or reads and for cancelling.
Result<ChainReport> verify_audit_chain(const fs::path& file, std::optional<std::uint64_t> expect_lines,
                                       const std::stop_token& stop) {
  ChainReport report;
  auto fd = open_for_reading(file, report.exists);
  if (!fd) return std::unexpected(fd.error());
  auto broken = [&report](ChainFault fault, std::uint64_t line, std::uint64_t found = 0) {
    report.fault = fault;
    report.line = line;
    report.found = found;
    return report;
  };
  if (!report.exists) {
    // Without a file there is no chain to check, so only the expected count can show that lines
    // are gone.
    if (expect_lines && *expect_lines > 0) return broken(ChainFault::Missing, 1);
    return report;
  }

  ForwardLines forward(fd->get());
  std::string line;
  std::string ahead;
  bool complete = false;
  bool ahead_complete = false;
  bool have_ahead = false;
  std::uint64_t start = 0;
  std::string expected_prev = audit_genesis_hash();
  for (std::uint64_t position = 1;; ++position) {
    if (stop.stop_requested()) return fail(std::string(kVerifyCancelledText));
    if (have_ahead) {
      line.swap(ahead);
      complete = ahead_complete;
      have_ahead = false;
    } else {
      auto got = forward.next(line, complete, start);
      if (!got) return std::unexpected(got.error());
      if (!*got) break;
    }
    if (!complete) return broken(ChainFault::Truncated, position);
    const auto head = parse_line(line);
    // The line's own hash is checked before its number and link, so those are compared only on a
    // line that is consistent in itself.
    if (!head || hash_of(head->hashed) != head->hash) return broken(ChainFault::Changed, position);
    // With 3 expected, a line numbered 2 is out of order. A line numbered 5 is out of order if
    // number 3 follows it, but if 6 follows, lines are missing from position 3 on.
    if (head->n != position) {
      if (head->n < position) return broken(ChainFault::OutOfOrder, position, head->n);
      // A gap, unless an earlier line comes next (this one was moved up).
      auto got = forward.next(ahead, ahead_complete, start);
      if (!got) return std::unexpected(got.error());
      const auto next = *got ? parse_line(ahead) : std::nullopt;
      if (next && next->n < head->n) return broken(ChainFault::OutOfOrder, position, head->n);
      return broken(ChainFault::Missing, position, head->n);
    }
    // The line before was rewritten (with a hash of its own that fits it) when
    // this one no longer carries its hash.
    if (head->prev != expected_prev) return broken(ChainFault::Changed, position > 1 ? position - 1 : 1);
    // Copied, because head->hash points into `line`, which the next round overwrites.
    expected_prev = std::string(head->hash);
    report.lines = position;
    report.last_hash = expected_prev;
  }
  if (expect_lines && report.lines < *expect_lines) return broken(ChainFault::Missing, report.lines + 1);
  return report;
}

Json to_json(const ChainReport& report) {
  Json out = Json::object();
  out["exists"] = report.exists;
  out["lines"] = report.lines;
  out["state"] = std::string(chain_fault_name(report.fault));
  // `line` is given only with a fault, and `found` only when a line number other than 0 was
  // recorded.
  if (report.fault != ChainFault::None) {
    out["line"] = report.line;
    if (report.found != 0) out["found"] = report.found;
  }
  return out;
}

}  // namespace pellum
