// The page's document held by the host in parts, as the page's store keeps it:
// an index (the document with each project, and each entry of its trash,
// standing as {"$part": key}) and the parts it names (project shells whose
// experiments stand as {"$part": key} in turn; trash shells whose item, a
// deleted experiment, or whose item's experiments, a deleted project's, do;
// and experiments). A save sends the index and only the parts that
// changed; the host puts the whole document together for the workspace file,
// so the page never turns the whole workspace into text.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/result.h"
#include "core/workspace/record_store.h"

namespace pellum {

// One save's parts. `after` is the sequence number of the save this one builds
// on; 0 when it carries the whole document.
struct PartsUpdate {
  std::uint64_t after = 0;
  Json index;
  std::unordered_map<std::string, Json> parts;
};

// Reads the page's text: {"index": {...}, "parts": {key: part, ...}}.
[[nodiscard]] Result<PartsUpdate> parse_parts_update(std::string_view text, std::uint64_t after);

class DocumentParts {
 public:
  // A whole document (after == 0) replaces what is held; a later one is laid
  // over it. Parts that nothing names any more are dropped.
  void apply(PartsUpdate update);

  // True when the index and every part it names are held.
  [[nodiscard]] bool complete() const;

  // The whole document; fails when a named part is missing.
  [[nodiscard]] Result<Json> assemble() const;

  // The document as the record's parts: the index and its name pages, each
  // page not on disk with every part in it (a part with the file name a save
  // worked out for it before, if it is still the same part). Costs what
  // changed since the last save that was kept. Needs complete().
  [[nodiscard]] StoredDocument stored() const;

  // Keeps the names a save put on disk, for the parts and pages that are
  // still the ones it stored.
  void note_stored(const StoredNames& named);

  // Forgets which parts and pages are on disk (another program may have removed them).
  void forget_stored();

  [[nodiscard]] bool empty() const { return !index_.is_object(); }
  [[nodiscard]] std::size_t part_count() const { return parts_.size(); }

 private:
  struct Part {
    std::shared_ptr<const Json> value;
    std::size_t depth = 0;   // levels of the value itself
    std::int64_t files = 0;  // entries of its file list
    std::string name;
    bool on_disk = false;
  };

  // A name page: the keys that fall in it, and its file once a save put it on disk.
  struct Page {
    std::set<std::string> keys;
    std::string name;
    bool on_disk = false;
    std::uint64_t version = 0;
  };

  [[nodiscard]] bool all_held() const;
  void changed(const std::string& key) {
    Page& page = pages_[page_of(key)];
    page.on_disk = false;
    ++page.version;
  }

  Json index_;
  std::vector<std::string> shell_keys_;  // the shells the index names
  std::unordered_map<std::string, Part> parts_;
  std::vector<Page> pages_ = std::vector<Page>(kNamePages);
  bool complete_ = false;
  // What the stored shells add up to, while measured_.
  mutable bool measured_ = false;
  mutable WorkspaceCounts shell_counts_;
  mutable std::size_t shell_depth_ = 0;
};

}  // namespace pellum
