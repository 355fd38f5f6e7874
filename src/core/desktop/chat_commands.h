// The support chat's view of the host: the origins it talks to.
#pragma once

#include "core/bridge/dispatcher.h"

namespace pellum {

// chat_sites: {"product_site", "media_site"}, the origins in force, so the page
// follows the same test sites as the host does in automation builds; there a
// "poll_ms" may also set the page's polling interval (PELLUM_CHAT_POLL_MS).
void register_chat_commands(Dispatcher& dispatcher);

}  // namespace pellum
