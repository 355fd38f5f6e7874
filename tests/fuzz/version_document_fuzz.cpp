// The product site's version document, read as the update check reads it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/update/update_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto info = pellum::parse_version_document(text, "https://example.invalid");
  if (!info) return 0;
  // What reaches the page: short notes and event text that can be written as JSON.
  if (info->version.empty() || info->notes.size() > pellum::kMaxNotesBytes + 3) std::abort();
  (void)pellum::Json{{"version", info->version}, {"notes", info->notes}, {"url", info->url}}.dump();
  return 0;
}
