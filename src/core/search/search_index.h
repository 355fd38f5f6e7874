// The full-text index of one archive root, kept in the program's per-user data
// folder: one row per searchable item (a project's name, code, owner and goal,
// an experiment's title, a field, a body, notes, an earlier version, a file's
// names, a file's text), its text in an FTS5 table with the trigram tokenizer,
// which finds any substring of three characters or more in every script. One-
// and two-character queries look only at the short texts (names, titles,
// fields), kept beside the rows, since a trigram index cannot narrow them.
// Every statement is prepared and bound; the query's words are quoted before
// they reach FTS5's syntax.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.h"

namespace pellum {

struct SearchItem {
  std::string key;  // unique in the index, chosen by the page
  std::string kind;
  std::string project, exp, file;
  std::string label, title, tpl, date, file_kind;
  std::int64_t version = 0;  // an earlier version's number; 0 for the present
  std::string stamp;         // the item's text as it was indexed is current while the stamp is
  std::string text;
};

struct SearchField {
  std::vector<std::string> labels;  // any of them, case aside
  std::string value;
};

struct SearchQuery {
  std::vector<std::string> terms;  // every one must occur
  std::vector<SearchField> fields;
  std::string project, tpl, from, to, file_kind;
  int limit = 200;
  [[nodiscard]] std::int64_t limit_count() const { return limit < 1 ? 1 : limit > 1000 ? 1000 : limit; }
};

// Where snippets mark a match: the page escapes the text, then puts its own
// marks where these stand (the indexed text holds no control characters).
inline constexpr char kMarkOpen = '\x02';
inline constexpr char kMarkClose = '\x03';

struct SearchHit {
  SearchItem item;  // without its text
  std::string snippet;
};

struct SearchAnswer {
  std::vector<SearchHit> hits;
  std::int64_t total = 0;  // counted as far as 1,000
  bool more = false;       // and there are more
};

class SearchIndex {
 public:
  // Opens (or makes) the index at `file`. One that cannot be opened or fails
  // its check is set aside and made again empty; rebuilt() then says so.
  [[nodiscard]] static Result<std::unique_ptr<SearchIndex>> open(const std::filesystem::path& file,
                                                                 const std::string& root);
  ~SearchIndex();
  SearchIndex(const SearchIndex&) = delete;
  SearchIndex& operator=(const SearchIndex&) = delete;

  [[nodiscard]] bool rebuilt() const { return rebuilt_; }
  // The last failure came from a file that is not (or no longer) a whole database.
  [[nodiscard]] bool spoilt() const;
  // Removes the index file (and its journal) so that the next open makes it anew.
  static void discard(const std::filesystem::path& file);
  // Changes with every index made anew: a page that synced another one sends everything again.
  [[nodiscard]] const std::string& generation() const { return generation_; }

  [[nodiscard]] Result<void> begin();
  [[nodiscard]] Result<void> commit();
  // Whether the item under `key` was indexed with another stamp, or not at all.
  [[nodiscard]] Result<bool> needs(const std::string& key, const std::string& stamp);
  // Puts the item (and its text) in place of the one under its key.
  [[nodiscard]] Result<void> put(const SearchItem& item);
  [[nodiscard]] Result<void> remove(const std::string& key);
  // Marks a key as present for the next remove_unmarked (a whole sync).
  [[nodiscard]] Result<void> mark(const std::string& key);
  [[nodiscard]] Result<std::int64_t> remove_unmarked();
  [[nodiscard]] Result<SearchAnswer> query(const SearchQuery& query);
  [[nodiscard]] Result<std::int64_t> count();
  // Bytes of text indexed (what the index size compares against).
  [[nodiscard]] Result<std::int64_t> text_bytes();

 private:
  SearchIndex() = default;
  [[nodiscard]] Result<void> prepare_schema();
  sqlite3* db_ = nullptr;
  bool rebuilt_ = false;
  std::string generation_;
};

// <user data folder>/<app id>/search/<digest of the root>.sqlite
[[nodiscard]] std::filesystem::path search_index_file(const std::string& root);

// The FTS5 expression for `terms`: each one quoted (its quotes doubled), all
// of them required. Terms shorter than three characters are left out (the
// caller looks for them otherwise).
[[nodiscard]] std::string fts_expression(const std::vector<std::string>& terms);

// The number of characters (code points) in a UTF-8 text.
[[nodiscard]] std::size_t character_count(const std::string& text);

}  // namespace pellum
