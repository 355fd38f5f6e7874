#include "core/desktop/chat_commands.h"

#include "core/desktop/app_identity.h"

#include <charconv>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace pellum {

namespace {

#ifdef PELLUM_AUTOMATION
// Test seam: PELLUM_CHAT_POLL_MS, whole milliseconds from 50 to 60000, sets
// how often the page asks the chat service for news, so that end-to-end tests
// need not wait out the shipped interval. Anything else leaves the page's own.
std::optional<int> poll_interval_from_environment() {
  const char* text = std::getenv("PELLUM_CHAT_POLL_MS");
  if (text == nullptr) return std::nullopt;
  const std::string_view s(text);
  int ms = 0;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), ms);
  if (error != std::errc() || end != s.data() + s.size() || ms < 50 || ms > 60000) return std::nullopt;
  return ms;
}
#endif

}  // namespace

void register_chat_commands(Dispatcher& dispatcher) {
  dispatcher.add({"chat_sites", {}, RunsOn::MainThread, [](const Json&, HostServices&) -> Result<Json> {
                    Json sites{{"product_site", product_site()}, {"media_site", media_site()}};
#ifdef PELLUM_AUTOMATION
                    if (auto ms = poll_interval_from_environment()) sites["poll_ms"] = *ms;
#endif
                    return sites;
                  }});
}

}  // namespace pellum
