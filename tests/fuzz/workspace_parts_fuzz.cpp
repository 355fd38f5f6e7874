// Saves sent in parts, one after another as the page sends them (the input's
// texts are split at NUL bytes; the first byte of each picks the save it
// builds on): each is read, laid over what the root holds, and whatever they
// add up to is written and reads back as that document.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json_reading.h"
#include "core/workspace/workspace_file.h"
#include "core/workspace/workspace_parts.h"
#include "core/workspace/workspace_writer.h"
#include "fuzz_scratch.h"

namespace fs = std::filesystem;

namespace {

// The real save, then the file it wrote read back. Its answer names no file
// it stored, so the writers never take a part as on disk and every save
// carries the whole document, which is what the file must read back as.
pellum::Result<pellum::SaveOutcome> save_and_check(const pellum::SaveRequest& request) {
  using namespace pellum;
  if (!request.stored) std::abort();
  auto whole = assemble_stored(*request.stored);
  if (!whole) std::abort();
  auto saved = save_workspace(request);
  if (!saved) {
    // Only a document past the depth limit or without a project list is refused.
    const Json& doc = *whole;
    if (json_depth(doc) <= kMaxDocumentDepth && doc.contains("projects") && doc["projects"].is_array()) std::abort();
    return saved;
  }
  auto back = read_workspace_whole(workspace_file(request.root));
  if (!back || !*back) std::abort();
  if ((**back)["workspace"].dump(-1, ' ', false, Json::error_handler_t::replace) !=
      whole->dump(-1, ' ', false, Json::error_handler_t::replace))
    std::abort();
  saved->stored = {};
  return saved;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pellum;
  static const fs::path root = fuzzing::scratch_folder() / "root";
  std::error_code ec;
  fs::remove_all(root, ec);

  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> texts;
  for (std::size_t at = 0; at <= input.size() && texts.size() < 8;) {
    const std::size_t end = std::min(input.find('\0', at), input.size());
    texts.push_back(input.substr(at, end - at));
    at = end + 1;
  }

  WorkspaceWriters writers(save_and_check, std::chrono::milliseconds(0));
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::uint64_t sequence = i + 1;
    std::string_view text = texts[i];
    std::uint64_t after = 0;
    if (!text.empty()) {
      after = static_cast<unsigned char>(text.front()) % sequence;
      text.remove_prefix(1);
    }
    auto parts = parse_parts_update(text, after);
    if (!parts) {
      if (parts.error().text.empty()) std::abort();
      continue;
    }
    SaveRequest request;
    request.root = root.string();
    request.writer = "w-fuzz";
    request.now_ms = 1794578709123 + static_cast<std::int64_t>(i);
    (void)writers.submit(std::move(request), sequence, std::move(*parts));
  }
  return 0;
}
