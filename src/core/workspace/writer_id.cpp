/*
 * Reads the installation's id back from its file or, when none is usable, settles on one and puts
 * it on disk first. The lookup, the choice and the write run under one lock, so a second thread
 * finds the first one's id. A failed directory or file write returns an error and no id.
 */
#include "core/workspace/writer_id.h"

#include <glib.h>

#include <fstream>
#include <mutex>
#include <random>

#include "core/base/os_error.h"
#include "core/base/replacement_file.h"
#include "core/desktop/app_identity.h"
#include "core/workspace/workspace_file.h"

namespace pellum {
namespace fs = std::filesystem;

namespace {

// Shaped like the ids pages made before: "w-" and nine random bytes, two base-36 digits each.
std::string new_writer_id() {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::random_device device;
  std::uniform_int_distribution<int> byte(0, 255);
  std::string id = "w-";
  for (int i = 0; i < 9; ++i) {
    const int b = byte(device);
    // A byte divided by 36 gives at most 7, so a pair runs from "00" to "73": 255 is 7 * 36 + 3.
    id.push_back(kDigits[b / 36]);
    id.push_back(kDigits[b % 36]);
  }
  return id;
}

std::string kept_id(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string line;
  // An unreadable or empty file counts as no id, not as an error.
  if (!in || !std::getline(in, line)) return {};
  return is_writer_id(line) ? line : std::string();
}

}  // namespace

fs::path writer_id_file() { return fs::path(g_get_user_data_dir()) / std::string(kAppIdentifier) / "writer-id"; }

Result<std::string> installation_writer_id(const fs::path& file, std::string_view proposed) {
  // Two first saves at once must not each make an id.
  static std::mutex making;
  const std::lock_guard lock(making);
  if (std::string id = kept_id(file); !id.empty()) return id;
  const std::string id = is_writer_id(proposed) ? std::string(proposed) : new_writer_id();
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return fail(os_failure(ec, "创建目录失败："));
  if (auto written = replace_file_contents(file, id + "\n", LinkAtTarget::Replace); !written)
    return fail(os_failure(written.error()));
  return id;
}

}  // namespace pellum
