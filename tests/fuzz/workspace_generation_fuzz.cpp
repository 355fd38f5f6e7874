// A generation in the record's history, as the history list and a restore
// read it. The input's first line is the name the page asks for, the rest the
// file: only a generation's name reaches a file, and only inside the history.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/base/json_reading.h"
#include "core/bridge/bridge_message.h"
#include "core/workspace/workspace_file.h"
#include "core/workspace/workspace_history.h"
#include "fuzz_scratch.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pellum;
  static const fs::path root = fuzzing::scratch_folder() / "root";
  static constexpr std::string_view kStored = "workspace-20261113-140509-123Z-kept.json";
  // A record beside the history, which no generation name may reach.
  static const bool placed = [] {
    fuzzing::put_file(workspace_file(root), R"({"generation":1,"workspace":{"projects":[]}})");
    return true;
  }();
  (void)placed;

  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t line = input.find('\n');
  const std::string name(input.substr(0, line));
  const std::string_view content = line == std::string_view::npos ? std::string_view() : input.substr(line + 1);
  fuzzing::put_file(history_folder(root) / std::string(kStored), content);

  auto list = list_history(root);
  if (!list || list->size() != 1 || (*list)[0].name != kStored) std::abort();
  if ((*list)[0].head) (void)reply_text(to_json(*(*list)[0].head));

  for (const std::string& asked : {name, std::string(kStored)}) {
    auto read = read_generation(root, asked);
    if (!read) continue;
    if (!parse_generation_file_name(asked) || asked.find('/') != std::string::npos) std::abort();
    if (!*read) continue;
    // Only the one generation there is holds a document.
    if (asked != kStored || json_depth(**read) > kMaxRecordDepth) std::abort();
    (void)reply_text(**read);
  }
  return 0;
}
