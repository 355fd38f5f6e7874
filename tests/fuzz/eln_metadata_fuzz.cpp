// An .eln archive's ro-crate-metadata.json, read as the import reads it and
// answered to the page as the bridge answers it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/base/json_reading.h"
#include "core/bridge/bridge_message.h"
#include "core/export/eln_commands.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto metadata = pellum::read_crate_metadata(text);
  if (!metadata) {
    if (metadata.error().text.empty()) std::abort();
    return 0;
  }
  if (pellum::json_depth(*metadata) > pellum::kMaxCrateDepth || !(*metadata)["@graph"].is_array()) std::abort();
  (void)pellum::reply_text(pellum::Json{{"path", "/a.eln"}, {"metadata", std::move(*metadata)}});
  return 0;
}
