// The record file in the archive root as the start reads it, header first,
// then whole; and a document read from it, saved again, reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/base/json_reading.h"
#include "core/bridge/bridge_message.h"
#include "core/workspace/workspace_file.h"
#include "fuzz_scratch.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pellum;
  static const fs::path root = fuzzing::scratch_folder() / "root";
  static const fs::path again = fuzzing::scratch_folder() / "again";
  const fs::path file = workspace_file(root);
  fuzzing::put_file(file, std::string_view(reinterpret_cast<const char*>(data), size));

  auto head = read_workspace_head(file);
  if (head && *head) (void)reply_text(to_json(**head));
  auto whole = read_workspace_whole(file);
  if (!whole) {
    if (whole.error().text.empty()) std::abort();
    return 0;
  }
  if (!*whole) std::abort();  // the file is there
  const Json& document = (**whole)["workspace"];
  if (json_depth(**whole) > kMaxRecordDepth) std::abort();
  (void)reply_text(**whole);
  if (!document.contains("projects") || !document["projects"].is_array()) return 0;

  // Saved as the page's document, into a root of its own.
  std::error_code ec;
  fs::remove_all(again, ec);
  SaveRequest request;
  request.root = again.string();
  request.document = document.dump(-1, ' ', false, Json::error_handler_t::replace);
  request.writer = "w-fuzz";
  request.now_ms = 1794578709123;
  auto saved = save_workspace(request);
  if (!saved || saved->conflict) std::abort();
  auto back = read_workspace_whole(workspace_file(again));
  if (!back || !*back || (**back)["workspace"].dump(-1, ' ', false, Json::error_handler_t::replace) != request.document) std::abort();
  return 0;
}
