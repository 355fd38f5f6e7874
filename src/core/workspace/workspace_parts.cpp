#include "core/workspace/workspace_parts.h"

#include <algorithm>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/base/json_reading.h"
#include "core/workspace/workspace_file.h"

namespace pellum {
namespace {

constexpr const char* kPart = "$part";

// The pointer leads into `entry` and is valid only while that entry is unchanged. Null means the
// entry is ordinary content and stands for itself.
const std::string* part_key(const Json& entry) {
  if (!entry.is_object()) return nullptr;
  const auto it = entry.find(kPart);
  if (it == entry.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

// The list inside `holder` whose entries may stand for parts.
const Json* listed(const Json& holder, const char* member) {
  if (!holder.is_object()) return nullptr;
  const auto it = holder.find(member);
  return it != holder.end() && it->is_array() ? &*it : nullptr;
}

Json* listed(Json& holder, const char* member) { return const_cast<Json*>(listed(std::as_const(holder), member)); }

// The index's lists whose entries may stand for shells: the projects, the
// trash (deleted projects and experiments, kept until it is emptied) and the
// lab's templates (a shell naming no further parts).
enum class ShellKind { Project, TrashEntry, Template };
constexpr std::pair<const char*, ShellKind> kShellLists[] = {
    {"projects", ShellKind::Project}, {"trash", ShellKind::TrashEntry}, {"templates", ShellKind::Template}};

// What in a shell may stand for experiments: a project's experiment list; a
// trash entry's item (a deleted experiment) or its item's experiment list (a
// deleted project). Null where the shell has none.
template <typename J>
struct ShellInside {
  J* list = nullptr;
  J* item = nullptr;
};

template <typename J>
ShellInside<J> inside(J& shell, ShellKind kind) {
  if (kind == ShellKind::Project) return {listed(shell, "experiments"), nullptr};
  if (kind == ShellKind::Template || !shell.is_object()) return {};
  const auto item = shell.find("item");
  if (item == shell.end()) return {};
  if (part_key(*item)) return {nullptr, &*item};
  return {listed(*item, "experiments"), nullptr};
}

// Every key a shell names.
template <typename Visit>
void for_each_named(const Json& shell, ShellKind kind, Visit&& visit) {
  const auto in = inside(shell, kind);
  if (in.item) visit(*part_key(*in.item));
  if (in.list)
    for (const auto& e : *in.list)
      if (const std::string* k = part_key(e)) visit(*k);
}

}  // namespace

Result<PartsUpdate> parse_parts_update(std::string_view text, std::uint64_t after) {
  // The index is the document one level down; a part sits as deep as a
  // project does in the document, and the save checks what they add up to.
  auto read = read_json_document(text, kMaxDocumentDepth + 1);
  if (!read) return fail("不是有效的工作区文档：", read.error());
  Json& sent = *read;
  if (!sent.is_object()) return fail("不是有效的工作区文档");
  auto index = sent.find("index");
  auto parts = sent.find("parts");
  if (index == sent.end() || !index->is_object() || !listed(*index, "projects") || parts == sent.end() ||
      !parts->is_object())
    return fail("不是有效的工作区文档");
  PartsUpdate update;
  update.after = after;
  update.index = std::move(*index);
  update.parts.reserve(parts->size());
  for (auto& [key, value] : parts->items()) {
    if (!value.is_object()) return fail("不是有效的工作区文档");
    update.parts.emplace(key, std::move(value));
  }
  return update;
}

namespace {

// The keys of the shells the index names, in its order.
std::vector<std::string> shell_keys_of(const Json& index) {
  std::vector<std::string> keys;
  for (const auto& [member, kind] : kShellLists)
    if (const Json* shells = listed(index, member))
      for (const auto& entry : *shells)
        if (const std::string* key = part_key(entry)) keys.push_back(*key);
  return keys;
}

}  // namespace

void DocumentParts::apply(PartsUpdate update) {
  if (update.after == 0) {
    parts_.clear();
    for (auto& page : pages_) {
      page.keys.clear();
      page.on_disk = false;
      ++page.version;
    }
  }
  std::vector<std::string> shell_keys = shell_keys_of(update.index);
  // The usual save replaces experiments already held under an index naming the
  // same shells: what is named, and whether all of it is held, stays as it
  // was, and nothing is walked.
  bool same_shape = update.after != 0 && shell_keys == shell_keys_;
  if (same_shape) {
    const std::unordered_set<std::string_view> shells(shell_keys.begin(), shell_keys.end());
    for (const auto& [key, value] : update.parts) {
      const auto held = parts_.find(key);
      if (shells.contains(key) || held == parts_.end()) {
        same_shape = false;
        break;
      }
      const Json* files = listed(value, "files");
      if (held->second.depth != json_depth(value) ||
          held->second.files != (files ? static_cast<std::int64_t>(files->size()) : 0))
        measured_ = false;
    }
  }
  if (!same_shape) measured_ = false;
  index_ = std::move(update.index);
  shell_keys_ = std::move(shell_keys);
  for (auto& [key, value] : update.parts) {
    Part part;
    part.depth = json_depth(value);
    if (const Json* files = listed(value, "files")) part.files = static_cast<std::int64_t>(files->size());
    part.value = std::make_shared<const Json>(std::move(value));
    parts_.insert_or_assign(key, std::move(part));
    pages_[page_of(key)].keys.insert(key);
    changed(key);
  }
  if (same_shape) {
    complete_ = complete_ && listed(index_, "projects") != nullptr;
    return;
  }

  // Keep only what the index names, directly or through a shell.
  std::unordered_set<std::string> named;
  for (const auto& [member, kind] : kShellLists) {
    const Json* shells = listed(index_, member);
    if (!shells) continue;
    for (const auto& entry : *shells) {
      const std::string* key = part_key(entry);
      if (!key) continue;
      named.insert(*key);
      const auto shell = parts_.find(*key);
      if (shell != parts_.end())
        for_each_named(*shell->second.value, kind, [&](const std::string& k) { named.insert(k); });
    }
  }
  std::erase_if(parts_, [&](const auto& entry) {
    if (named.contains(entry.first)) return false;
    pages_[page_of(entry.first)].keys.erase(entry.first);
    changed(entry.first);
    return true;
  });
  complete_ = all_held();
}

bool DocumentParts::complete() const { return complete_; }

bool DocumentParts::all_held() const {
  if (!listed(index_, "projects")) return false;
  for (const auto& [member, kind] : kShellLists) {
    const Json* shells = listed(index_, member);
    if (!shells) continue;
    for (const auto& entry : *shells) {
      const std::string* key = part_key(entry);
      if (!key) continue;
      const auto shell = parts_.find(*key);
      if (shell == parts_.end()) return false;
      bool whole = true;
      for_each_named(*shell->second.value, kind, [&](const std::string& k) { whole = whole && parts_.contains(k); });
      if (!whole) return false;
    }
  }
  return true;
}

Result<Json> DocumentParts::assemble() const {
  if (!index_.is_object()) return fail("缺少工作区索引");
  auto fetch = [&](const Json& entry) -> Result<Json> {
    const std::string* key = part_key(entry);
    if (!key) return entry;
    const auto it = parts_.find(*key);
    if (it == parts_.end()) return fail("缺少工作区部分：" + *key);
    return *it->second.value;
  };
  Json doc = index_;
  if (!listed(doc, "projects")) return doc;
  for (const auto& [member, kind] : kShellLists) {
    Json* shells = listed(doc, member);
    if (!shells) continue;
    for (auto& entry : *shells) {
      const bool stored = part_key(entry) != nullptr;
      auto shell = fetch(entry);
      if (!shell) return std::unexpected(shell.error());
      entry = std::move(*shell);
      if (!stored) continue;
      const auto in = inside(entry, kind);
      if (in.item) {
        auto exp = fetch(*in.item);
        if (!exp) return std::unexpected(exp.error());
        *in.item = std::move(*exp);
      }
      if (in.list)
        for (auto& e : *in.list) {
          auto exp = fetch(e);
          if (!exp) return std::unexpected(exp.error());
          e = std::move(*exp);
        }
    }
  }
  return doc;
}

namespace {

// Adds what one entry of the index's lists stands for to the counts (projects
// only: the header says what the workspace shows, not the trash) and to the
// document's levels. A shell sits at the third level of the document, an
// experiment two levels into a project shell, one or three into a trash
// entry's.
template <typename Parts>
void measure_entry(const Parts& parts, const Json& entry, ShellKind kind, WorkspaceCounts& counts, std::size_t& depth) {
  const auto depth_of = [&](const std::string& key) {
    const auto it = parts.find(key);
    return it == parts.end() ? std::size_t{0} : it->second.depth;
  };
  const Json* shell = &entry;
  if (const std::string* key = part_key(entry)) {
    const auto it = parts.find(*key);
    if (it == parts.end()) return;
    shell = it->second.value.get();
    std::size_t levels = it->second.depth;
    const auto in = inside(*shell, kind);
    if (in.item) levels = std::max(levels, 1 + depth_of(*part_key(*in.item)));
    if (in.list)
      for (const auto& e : *in.list)
        if (const std::string* k = part_key(e))
          levels = std::max(levels, (kind == ShellKind::Project ? 2 : 3) + depth_of(*k));
    depth = std::max(depth, 2 + levels);
  }
  if (kind != ShellKind::Project) return;
  ++counts.projects;
  const Json* exps = listed(*shell, "experiments");
  if (!exps) return;
  for (const auto& e : *exps) {
    ++counts.experiments;
    if (const std::string* k = part_key(e)) {
      const auto it = parts.find(*k);
      if (it != parts.end()) counts.files += it->second.files;
    } else if (const Json* files = listed(e, "files")) {
      counts.files += static_cast<std::int64_t>(files->size());
    }
  }
}

}  // namespace

StoredDocument DocumentParts::stored() const {
  StoredDocument out;
  out.index = index_;
  out.pages.resize(pages_.size());
  for (std::size_t i = 0; i < pages_.size(); ++i) {
    const Page& page = pages_[i];
    StoredPage& to = out.pages[i];
    to.name = page.name;
    to.on_disk = page.on_disk;
    to.version = page.version;
    if (page.on_disk) continue;
    to.parts.reserve(page.keys.size());
    for (const auto& key : page.keys) {
      const Part& part = parts_.at(key);
      to.parts.push_back({key, part.value, part.name, part.on_disk});
    }
  }

  // What the stored shells stand for is kept until a save changes their
  // shape or an experiment's levels or file count; entries inline in the
  // index are measured every time.
  if (!measured_) {
    shell_counts_ = {};
    shell_depth_ = 0;
    for (const auto& [member, kind] : kShellLists)
      if (const Json* shells = listed(index_, member))
        for (const auto& entry : *shells)
          if (part_key(entry)) measure_entry(parts_, entry, kind, shell_counts_, shell_depth_);
    measured_ = true;
  }
  out.counts = shell_counts_;
  out.depth = std::max(shell_depth_, json_depth(index_));
  for (const auto& [member, kind] : kShellLists)
    if (const Json* shells = listed(index_, member))
      for (const auto& entry : *shells)
        if (!part_key(entry)) measure_entry(parts_, entry, kind, out.counts, out.depth);
  return out;
}

void DocumentParts::note_stored(const StoredNames& named) {
  for (const auto& n : named.pages) {
    Page& page = pages_[n.page];
    if (page.version != n.version) continue;  // changed since
    page.name = n.name;
    page.on_disk = true;
  }
  for (const auto& n : named.parts) {
    const auto it = parts_.find(n.key);
    if (it == parts_.end() || it->second.value != n.value) continue;  // replaced since
    it->second.name = n.name;
    it->second.on_disk = true;
  }
}

void DocumentParts::forget_stored() {
  for (auto& [key, part] : parts_) part.on_disk = false;
  for (auto& page : pages_) {
    page.on_disk = false;
    ++page.version;
  }
}

}  // namespace pellum
