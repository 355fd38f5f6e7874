// The scripted dialog-answers file: split into the answer used now and the
// list written back, which must read back the same way.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/desktop/dialog_answers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto answers = pellum::split_dialog_answers(text);
  if (!answers) return 0;
  (void)answers->first.dump(-1, ' ', false, pellum::Json::error_handler_t::replace);
  const std::string rest = answers->rest.dump(-1, ' ', false, pellum::Json::error_handler_t::replace);
  if (!answers->rest.empty()) {
    auto again = pellum::split_dialog_answers(rest);
    if (!again || again->rest.size() + 1 != answers->rest.size()) std::abort();
  }
  return 0;
}
