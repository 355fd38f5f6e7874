/*
 * Keeps the searchable text of one root in an SQLite file: the items table holds the details and
 * the FTS5 table the folded text, joined by items.id = text.rowid. Opening creates the tables, and
 * makes the file anew when it is damaged or belongs to another schema or root. A writer calls
 * begin, then mark, needs, put and remove, then remove_unmarked for a full update, and commit
 * last. query picks one of two ways: a word of three or more characters goes through the trigram
 * index, shorter ones alone through the short texts kept in items.
 */
#include "core/search/search_index.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>
#include <set>
#include <system_error>

#include "core/desktop/app_identity.h"
#include "core/search/search_text.h"

namespace pellum {
namespace fs = std::filesystem;
namespace {

// Stored in each file's meta table. Raise it when the tables or the stored text change, and older
// files are discarded and rebuilt on their next opening.
constexpr int kSchemaVersion = 1;
constexpr std::size_t kShortText = 256;  // bytes: texts up to this long are kept for short queries
constexpr int kBusyMs = 10000;
constexpr std::int64_t kCountCap = 1000;   // hits counted at most
constexpr std::int64_t kRankedCap = 1000;  // hits ranked by relevance at most

// Owns one prepared statement and finalizes it when it goes out of scope. Where a caller does not
// ask ok(), a failed preparation still shows, because stepping a null statement returns an error
// code.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) { code_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  [[nodiscard]] bool ok() const { return code_ == SQLITE_OK; }
  void bind(int i, const std::string& text) {
    sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  void bind(int i, std::int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
  void bind_null(int i) { sqlite3_bind_null(stmt_, i); }
  // SQLITE_ROW or SQLITE_DONE, else a failure code.
  int step() { return sqlite3_step(stmt_); }
  [[nodiscard]] std::string text(int i) const {
    // The text is fetched before its byte count, since fetching may convert the value. NULL reads
    // as an empty string.
    const auto* p = sqlite3_column_text(stmt_, i);
    return p == nullptr ? std::string()
                        : std::string(reinterpret_cast<const char*>(p),
                                      static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i)));
  }
  [[nodiscard]] std::int64_t integer(int i) const { return sqlite3_column_int64(stmt_, i); }
  [[nodiscard]] Failure failure(const std::string& what) const {
    return Failure{sqlite3_errcode(db_) == SQLITE_BUSY ? FailureKind::busy : FailureKind::failed,
                   what + sqlite3_errmsg(db_)};
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  int code_;
};

Result<void> run(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message != nullptr ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    return fail("搜索索引出错：" + text);
  }
  return {};
}

std::string new_generation() {
  std::random_device device;
  std::array<char, 17> text{};
  std::snprintf(text.data(), text.size(), "%08x%08x", device(), device());
  return text.data();
}

// The hash names files on disk, so it must give the same value in every run and build. The bytes
// are taken as unsigned, or those above 127 could change the result.
std::uint64_t fnv1a(const std::string& text) {
  std::uint64_t h = 14695981039346656037ULL;  // FNV-1a, 64 bits
  for (const unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

std::string lower_ascii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The short text with the first place of every needle marked.
std::string marked_short(const std::string& text, const std::vector<std::string>& needles) {
  const std::string lower = lower_ascii(text);
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  for (const auto& n : needles) {
    if (n.empty()) continue;
    const auto at = lower.find(lower_ascii(n));
    if (at != std::string::npos) spans.emplace_back(at, at + n.size());
  }
  std::sort(spans.begin(), spans.end());
  std::string out;
  std::size_t pos = 0;
  for (const auto& [from, to] : spans) {
    // A span that begins inside the last marked one is dropped: for DNA with the needles dn and na
    // the spans are 0 to 2 and 1 to 3, and DN alone is marked.
    if (from < pos) continue;
    out.append(text, pos, from - pos);
    out += kMarkOpen;
    out.append(text, from, to - from);
    out += kMarkClose;
    pos = to;
  }
  out.append(text, pos);
  return out;
}

// item_of reads these by position, 0 to 10, and query takes its snippet from 11; change them
// together.
const char* const kItemColumns =
    "i.key, i.kind, i.project, i.exp, i.file, i.label, i.title, i.tpl, i.date, i.file_kind, i.version";

SearchItem item_of(const Statement& s) {
  SearchItem item;
  item.key = s.text(0);
  item.kind = s.text(1);
  item.project = s.text(2);
  item.exp = s.text(3);
  item.file = s.text(4);
  item.label = s.text(5);
  item.title = s.text(6);
  item.tpl = s.text(7);
  item.date = s.text(8);
  item.file_kind = s.text(9);
  item.version = s.integer(10);
  return item;
}

bool first_open_in_process(const fs::path& file) {
  static std::mutex guard;
  static std::set<fs::path> opened;
  const std::lock_guard lock(guard);
  // True for the first call with a path. The path is noted before the check has run, so a file
  // made anew after a failed check is not checked again.
  return opened.insert(file).second;
}

}  // namespace

// Counts the bytes that do not continue a UTF-8 character: 蛋白 is 6 bytes and gives 2.
std::size_t character_count(const std::string& text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](unsigned char c) { return (c & 0xC0) != 0x80; }));
}

// Each term is quoted, with inner quotes doubled, so FTS5 reads its operators and signs as plain
// text: western and 5"x give "western" AND "5""x". Terms under three characters are left out
// because the trigram index cannot find them; if none is left the result is empty.
std::string fts_expression(const std::vector<std::string>& terms) {
  std::string out;
  for (const auto& term : terms) {
    if (character_count(term) < 3) continue;
    if (!out.empty()) out += " AND ";
    out += '"';
    for (const char c : term) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

// The same root leads to the same file name, 16 hexadecimal digits of its hash. Should two roots
// share a hash, the root kept in meta tells them apart at opening.
fs::path search_index_file(const std::string& root) {
  std::array<char, 17> digest{};
  std::snprintf(digest.data(), digest.size(), "%016llx", static_cast<unsigned long long>(fnv1a(root)));
  return fs::path(g_get_user_data_dir()) / std::string(kAppIdentifier) / "search" /
         (std::string(digest.data()) + ".sqlite");
}

// Closing rolls back a transaction that was not committed.
SearchIndex::~SearchIndex() { sqlite3_close_v2(db_); }

Result<void> SearchIndex::prepare_schema() {
  // Run at each opening, hence IF NOT EXISTS throughout. WAL lets queries read the last committed
  // state while a writer works. The marked table is temporary: it belongs to this connection and
  // goes with it.
  if (auto r = run(db_,
                   "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                   "CREATE TABLE IF NOT EXISTS meta(name TEXT PRIMARY KEY, value TEXT);"
                   "CREATE TABLE IF NOT EXISTS items(id INTEGER PRIMARY KEY, key TEXT NOT NULL UNIQUE,"
                   " kind TEXT, project TEXT, exp TEXT, file TEXT, label TEXT, title TEXT, tpl TEXT, date TEXT,"
                   " file_kind TEXT, version INTEGER, stamp TEXT, short TEXT, bytes INTEGER);"
                   "CREATE INDEX IF NOT EXISTS items_project ON items(project);"
                   // Short words go over the short texts alone: a narrow index, not the whole rows.
                   "CREATE INDEX IF NOT EXISTS items_short ON items(short) WHERE short IS NOT NULL;"
                   "CREATE VIRTUAL TABLE IF NOT EXISTS text USING fts5(body, tokenize='trigram');"
                   "CREATE TEMP TABLE IF NOT EXISTS marked(key TEXT PRIMARY KEY);");
      !r)
    return r;
  return {};
}

Result<std::unique_ptr<SearchIndex>> SearchIndex::open(const fs::path& file, const std::string& root) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return fail("无法创建搜索索引的目录：" + ec.message());
  std::unique_ptr<SearchIndex> index(new SearchIndex());
  const auto attempt = [&]() -> Result<void> {
    sqlite3_close_v2(index->db_);
    index->db_ = nullptr;
    if (sqlite3_open_v2(file.c_str(), &index->db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK)
      return fail("无法打开搜索索引");
    sqlite3_busy_timeout(index->db_, kBusyMs);
    if (auto r = index->prepare_schema(); !r) return r;
    // Checked whole once in a process (it costs a pass over the file); a file
    // spoilt later fails its statements, and the caller has it made anew.
    if (first_open_in_process(file)) {
      Statement check(index->db_, "PRAGMA quick_check");
      if (!check.ok() || check.step() != SQLITE_ROW || check.text(0) != "ok") return fail("搜索索引已损坏");
    }
    Statement read(index->db_, "SELECT name, value FROM meta");
    if (!read.ok()) return fail("搜索索引已损坏");
    std::string version, kept_root;
    while (read.step() == SQLITE_ROW) {
      if (read.text(0) == "schema") version = read.text(1);
      if (read.text(0) == "generation") index->generation_ = read.text(1);
      if (read.text(0) == "root") kept_root = read.text(1);
    }
    if (index->generation_.empty()) {
      index->generation_ = new_generation();
      Statement put(index->db_,
                    "INSERT OR REPLACE INTO meta(name, value) VALUES ('schema', ?1), ('generation', ?2), ('root', ?3)");
      put.bind(1, std::to_string(kSchemaVersion));
      put.bind(2, index->generation_);
      put.bind(3, root);
      if (put.step() != SQLITE_DONE) return fail(put.failure("搜索索引出错："));
      return {};
    }
    if (version != std::to_string(kSchemaVersion) || kept_root != root) return fail("搜索索引属于另一版本");
    return {};
  };
  if (auto first = attempt(); !first) {
    // Whatever stands there is made again from the record and the archive.
    sqlite3_close_v2(index->db_);
    index->db_ = nullptr;
    discard(file);
    // Emptied so that the second attempt takes the new file as new; with the old value left, its
    // missing rows would read as another version.
    index->generation_.clear();
    index->rebuilt_ = true;
    if (auto second = attempt(); !second) return fail("无法建立搜索索引：", second.error());
  }
  return index;
}

// Judges by the connection's last error, so it must be asked before anything else runs on it. The
// mask cuts extended codes down to their basic one.
bool SearchIndex::spoilt() const {
  const int code = sqlite3_errcode(db_) & 0xff;
  return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

// The -wal and -shm files go too, so that no leftover log is applied to the new database.
void SearchIndex::discard(const fs::path& file) {
  std::error_code ec;
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(fs::path(file.string() + suffix), ec);
}

// IMMEDIATE takes the write lock at the start, so waiting for another writer happens here and not
// in the middle of the work.
Result<void> SearchIndex::begin() { return run(db_, "BEGIN IMMEDIATE"); }
Result<void> SearchIndex::commit() { return run(db_, "COMMIT"); }

Result<bool> SearchIndex::needs(const std::string& key, const std::string& stamp) {
  Statement s(db_, "SELECT stamp FROM items WHERE key = ?1");
  s.bind(1, key);
  const int code = s.step();
  if (code == SQLITE_DONE) return true;
  if (code != SQLITE_ROW) return fail(s.failure("搜索索引出错："));
  return s.text(0) != stamp;
}

// The text row goes first, because its rowid is found through the items row. An unknown key
// deletes nothing and succeeds.
Result<void> SearchIndex::remove(const std::string& key) {
  Statement text(db_, "DELETE FROM text WHERE rowid = (SELECT id FROM items WHERE key = ?1)");
  text.bind(1, key);
  if (text.step() != SQLITE_DONE) return fail(text.failure("搜索索引出错："));
  Statement item(db_, "DELETE FROM items WHERE key = ?1");
  item.bind(1, key);
  if (item.step() != SQLITE_DONE) return fail(item.failure("搜索索引出错："));
  return {};
}

// Replaces by deleting and inserting, so it belongs inside a transaction: between the two steps
// the item is gone.
Result<void> SearchIndex::put(const SearchItem& item) {
  if (auto r = remove(item.key); !r) return r;
  std::string body = folded_text(item.text);
  Statement s(db_,
              "INSERT INTO items(key, kind, project, exp, file, label, title, tpl, date, file_kind, version, stamp,"
              " short, bytes) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)");
  const std::string* texts[] = {&item.key,   &item.kind,  &item.project, &item.exp,  &item.file,
                                &item.label, &item.title, &item.tpl,     &item.date, &item.file_kind};
  for (int i = 0; i < 10; ++i) s.bind(i + 1, *texts[i]);
  s.bind(11, item.version);
  s.bind(12, item.stamp);
  // Counted in bytes: 85 Chinese characters of 3 bytes make 255 and are kept, 86 make 258 and
  // leave NULL.
  if (body.size() <= kShortText) s.bind(13, body);
  else s.bind_null(13);
  s.bind(14, static_cast<std::int64_t>(body.size()));
  if (s.step() != SQLITE_DONE) return fail(s.failure("搜索索引出错："));
  Statement t(db_, "INSERT INTO text(rowid, body) VALUES (?1, ?2)");
  // This is the new items id; no other insert may come between, or the text would be tied to the
  // wrong item.
  t.bind(1, static_cast<std::int64_t>(sqlite3_last_insert_rowid(db_)));
  t.bind(2, body);
  if (t.step() != SQLITE_DONE) return fail(t.failure("搜索索引出错："));
  return {};
}

Result<void> SearchIndex::mark(const std::string& key) {
  Statement s(db_, "INSERT OR IGNORE INTO marked(key) VALUES (?1)");
  s.bind(1, key);
  if (s.step() != SQLITE_DONE) return fail(s.failure("搜索索引出错："));
  return {};
}

// With nothing marked, every item goes. The items are deleted last, so sqlite3_changes gives their
// number; it must be read before the marks are emptied.
Result<std::int64_t> SearchIndex::remove_unmarked() {
  if (auto r = run(db_,
                   "DELETE FROM text WHERE rowid IN (SELECT id FROM items WHERE key NOT IN (SELECT key FROM marked));"
                   "DELETE FROM items WHERE key NOT IN (SELECT key FROM marked);");
      !r)
    return fail(r.error());
  const auto removed = static_cast<std::int64_t>(sqlite3_changes(db_));
  if (auto r = run(db_, "DELETE FROM marked"); !r) return fail(r.error());
  return removed;
}

Result<std::int64_t> SearchIndex::count() {
  Statement s(db_, "SELECT count(*) FROM items");
  if (s.step() != SQLITE_ROW) return fail(s.failure("搜索索引出错："));
  return s.integer(0);
}

Result<std::int64_t> SearchIndex::text_bytes() {
  Statement s(db_, "SELECT coalesce(sum(bytes), 0) FROM items");
  if (s.step() != SQLITE_ROW) return fail(s.failure("搜索索引出错："));
  return s.integer(0);
}

Result<SearchAnswer> SearchIndex::query(const SearchQuery& q) {
  // The words to look for, field values among them; those of one or two
  // characters cannot use the trigram index.
  std::vector<std::string> long_terms, short_terms;
  const auto sort_term = [&](const std::string& term) {
    if (!term.empty()) (character_count(term) >= 3 ? long_terms : short_terms).push_back(term);
  };
  for (const auto& term : q.terms) sort_term(term);
  for (const auto& field : q.fields) sort_term(field.value);
  const bool any_field =
      std::any_of(q.fields.begin(), q.fields.end(), [](const SearchField& f) { return !f.labels.empty(); });
  // Filters alone do not search. A field with labels and an empty value does: it finds the items
  // with such a label.
  if (long_terms.empty() && short_terms.empty() && !any_field) return SearchAnswer{};
  const std::string expression = fts_expression(long_terms);
  const bool full_text = !expression.empty();
  // ?1 is the expression when there is one; every other value takes the next place.
  std::vector<std::string> binds;
  if (full_text) binds.push_back(expression);
  std::string where;
  // Returns the number of the place just filled: after an expression the first value is ?2,
  // without one ?1. Values are bound and never pasted into the SQL.
  const auto place = [&](const std::string& value) {
    binds.push_back(value);
    return "?" + std::to_string(binds.size());
  };
  // The 0 lets each label follow with OR. The field's value is not tested here; it was sorted
  // among the terms above.
  for (const auto& field : q.fields) {
    if (field.labels.empty()) continue;
    where += " AND i.kind = 'field' AND (0";
    for (const auto& label : field.labels) where += " OR lower(i.label) = " + place(lower_ascii(label));
    where += ")";
  }
  // Beside a longer word, short ones are sought in the whole text of its matches; alone, in the
  // short texts, so text over 256 bytes is not found by them.
  for (const auto& term : short_terms)
    where += " AND instr(lower(" + std::string(full_text ? "text.body" : "i.short") + "), " + place(lower_ascii(term)) +
             ") > 0";
  if (!q.project.empty()) where += " AND i.project = " + place(q.project);
  if (!q.tpl.empty()) where += " AND i.tpl = " + place(q.tpl);
  if (!q.from.empty()) where += " AND i.date >= " + place(q.from);
  if (!q.to.empty()) where += " AND i.date <= " + place(q.to);
  if (!q.file_kind.empty()) where += " AND i.file_kind = " + place(q.file_kind);

  // The matches lead (CROSS JOIN keeps that order): led by the items of a
  // project, FTS5 would run the whole query again for each of them.
  const std::string from = full_text ? " FROM text CROSS JOIN items i ON i.id = text.rowid WHERE text MATCH ?1" + where
                                     : " FROM items i WHERE i.short IS NOT NULL" + where;
  const auto bind_all = [&](Statement& s) {
    for (std::size_t i = 0; i < binds.size(); ++i) s.bind(static_cast<int>(i + 1), binds[i]);
    s.bind(static_cast<int>(binds.size() + 1), q.limit_count());
  };
  const std::string limit = " LIMIT ?" + std::to_string(binds.size() + 1);
  SearchAnswer answer;
  {
    // Counted as far as kCountCap: a word in most files costs a bounded walk.
    const std::string counting = "SELECT count(*) FROM (SELECT 1" + from + limit + ")";
    Statement s(db_, counting.c_str());
    if (!s.ok()) return fail("搜索索引出错：" + std::string(sqlite3_errmsg(db_)));
    for (std::size_t i = 0; i < binds.size(); ++i) s.bind(static_cast<int>(i + 1), binds[i]);
    // One past the cap tells a full count from a cut one: 1001 rows give a total of 1000 with more
    // set, 1000 rows give 1000 without it.
    s.bind(static_cast<int>(binds.size() + 1), static_cast<std::int64_t>(kCountCap + 1));
    if (s.step() != SQLITE_ROW) return fail(s.failure("搜索索引出错："));
    answer.total = std::min<std::int64_t>(s.integer(0), kCountCap);
    answer.more = s.integer(0) > kCountCap;
  }
  // Best first while ranking them all is cheap; past that the newest first,
  // which FTS5 reads off its lists without looking at the rest.
  const std::string order = !full_text                                   ? " ORDER BY i.id DESC"
                            : !answer.more && answer.total <= kRankedCap ? " ORDER BY bm25(text)"
                                                                         : " ORDER BY text.rowid DESC";
  const std::string select = std::string("SELECT ") + kItemColumns + ", " +
                             (full_text ? "snippet(text, 0, char(2), char(3), '…', 24)" : "i.short") + from + order +
                             limit;
  {
    Statement s(db_, select.c_str());
    if (!s.ok()) return fail("搜索索引出错：" + std::string(sqlite3_errmsg(db_)));
    bind_all(s);
    int code;
    while ((code = s.step()) == SQLITE_ROW) {
      SearchHit hit{item_of(s), s.text(11)};
      if (!full_text) hit.snippet = marked_short(hit.snippet, short_terms);
      answer.hits.push_back(std::move(hit));
    }
    // The loop ends on a failure as well; the hits gathered so far are then not returned.
    if (code != SQLITE_DONE) return fail(s.failure("搜索索引出错："));
  }
  return answer;
}

}  // namespace pellum
