#include "core/workspace/workspace_parts.h"

#include <unordered_set>
#include <vector>

#include "core/base/json_reading.h"
#include "core/workspace/workspace_file.h"

namespace pellum {
namespace {

constexpr const char* kPart = "$part";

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

void DocumentParts::apply(PartsUpdate update) {
  if (update.after == 0) parts_.clear();
  index_ = std::move(update.index);
  for (auto& [key, value] : update.parts) parts_.insert_or_assign(key, std::move(value));

  // Keep only what the index names, directly or through a project shell.
  std::unordered_set<std::string> named;
  if (const Json* projects = listed(index_, "projects")) {
    for (const auto& entry : *projects) {
      const std::string* key = part_key(entry);
      if (!key) continue;
      named.insert(*key);
      const auto shell = parts_.find(*key);
      if (shell == parts_.end()) continue;
      if (const Json* experiments = listed(shell->second, "experiments"))
        for (const auto& e : *experiments)
          if (const std::string* k = part_key(e)) named.insert(*k);
    }
  }
  std::erase_if(parts_, [&](const auto& entry) { return !named.contains(entry.first); });
}

bool DocumentParts::complete() const {
  const Json* projects = listed(index_, "projects");
  if (!projects) return false;
  for (const auto& entry : *projects) {
    const std::string* key = part_key(entry);
    if (!key) continue;
    const auto shell = parts_.find(*key);
    if (shell == parts_.end()) return false;
    if (const Json* experiments = listed(shell->second, "experiments"))
      for (const auto& e : *experiments)
        if (const std::string* k = part_key(e); k && !parts_.contains(*k)) return false;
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
    return it->second;
  };
  Json doc = index_;
  auto projects = doc.find("projects");
  if (projects == doc.end() || !projects->is_array()) return doc;
  for (auto& entry : *projects) {
    const bool stored = part_key(entry) != nullptr;
    auto project = fetch(entry);
    if (!project) return std::unexpected(project.error());
    entry = std::move(*project);
    if (!stored) continue;
    auto experiments = entry.find("experiments");
    if (experiments == entry.end() || !experiments->is_array()) continue;
    for (auto& e : *experiments) {
      auto exp = fetch(e);
      if (!exp) return std::unexpected(exp.error());
      e = std::move(*exp);
    }
  }
  return doc;
}

}  // namespace pellum
