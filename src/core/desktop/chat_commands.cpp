/*
 * Registers a command without arguments whose lambda asks for both origins at each call instead of
 * capturing them at registration.
 */
#include "core/desktop/chat_commands.h"

#include "core/desktop/app_identity.h"

namespace pellum {

void register_chat_commands(Dispatcher& dispatcher) {
  dispatcher.add({"chat_sites", {}, RunsOn::MainThread, [](const Json&, HostServices&) -> Result<Json> {
                    return Json{{"product_site", product_site()}, {"media_site", media_site()}};
                  }});
}

}  // namespace pellum
