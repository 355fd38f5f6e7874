/*
 * Stores a single small JSON object naming the writer, the root, the generation last matched there
 * and its save time. A reader gets either all four members, checked, or nothing. Since the file
 * has room for one pair of writer and root, keeping a generation for another pair replaces the
 * previous one.
 */
#include "core/workspace/seen_generation.h"

#include <glib.h>

#include <fstream>
#include <mutex>

#include "core/base/json_reading.h"
#include "core/base/os_error.h"
#include "core/base/replacement_file.h"
#include "core/desktop/app_identity.h"
#include "core/workspace/workspace_file.h"

namespace pellum {
namespace fs = std::filesystem;

fs::path seen_generation_file() {
  return fs::path(g_get_user_data_dir()) / std::string(kAppIdentifier) / "record-seen.json";
}

std::optional<SeenGeneration> read_seen_generation(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  // A few short members: anything nested is not this file.
  auto read = read_json_document(in, 1);
  if (!read || !read->is_object()) return std::nullopt;
  const Json& j = *read;
  // Gives null for a member that is absent or not a string; otherwise the pointer reaches into
  // `read`, so it must not outlive it.
  const auto text = [&](const char* key) -> const std::string* {
    const auto it = j.find(key);
    return it != j.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };
  const std::string* writer = text("writer");
  const std::string* root = text("root");
  const auto generation = j.find("generation");
  const auto saved_at = j.find("savedAt");
  // Each type test comes before its get, which would throw on a mismatch. A generation of -1 or
  // 5.0 is refused, while savedAt may be negative.
  if (!writer || !is_writer_id(*writer) || !root || root->empty() || generation == j.end() ||
      !generation->is_number_unsigned() || generation->get<std::uint64_t>() > kLargestGeneration ||
      saved_at == j.end() || !saved_at->is_number_integer())
    return std::nullopt;
  return SeenGeneration{*writer, *root, generation->get<std::uint64_t>(), saved_at->get<std::int64_t>()};
}

Result<void> keep_seen_generation(const fs::path& file, const SeenGeneration& seen, SeenKeep how) {
  if (!is_writer_id(seen.writer)) return fail("写入者标识无效");
  if (seen.generation > kLargestGeneration) return fail("记录的计数无效");
  Json out = Json::object();
  out["writer"] = seen.writer;
  out["root"] = seen.root;
  out["generation"] = seen.generation;
  out["savedAt"] = seen.saved_at_ms;
  // Two saves answered at once on task threads would otherwise race to the rename.
  static std::mutex keeping;
  const std::lock_guard lock(keeping);
  if (how == SeenKeep::Raise) {
    // Read under the lock, so no other keep in this process slips in between comparison and
    // replacement. With 12 kept, an incoming 11 succeeds without writing; an equal or higher
    // generation, or an unreadable file, goes on to the write.
    const auto kept = read_seen_generation(file);
    if (kept && kept->writer == seen.writer && kept->root == seen.root && kept->generation > seen.generation) return {};
  }
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return fail(os_failure(ec, "创建目录失败："));
  if (auto written = replace_file_contents(file, out.dump() + "\n", LinkAtTarget::Replace); !written)
    return fail(os_failure(written.error()));
  return {};
}

}  // namespace pellum
