// The page's calls to the host arrive as POST requests on the app's own scheme
// (see bridge_script.h): the body is the message, the response body the reply.
// Carrying them this way keeps the window's process free of a JavaScript
// engine, which a script message handler starts there to read each message.
#pragma once

#include <webkit2/webkit2.h>

#include "core/base/result.h"
#include "core/bridge/bridge_message.h"

namespace pellum {

// The address the bridge posts to, below the page's prefix.
inline constexpr const char* kBridgePath = "/__host__";

// The type of a body that carries large texts beside the message: one line of
// JSON giving the byte sizes, {"message":BYTES,"texts":[[NAME,BYTES],…]}, then
// the message and each text as they are, so none is encoded into JSON again.
inline constexpr const char* kBridgePartsType = "application/x-pellum-parts";

// Reads the message a bridge request carries: its body as the JSON text, or a
// parts body with each text becoming the string argument of its name. Fails
// with "invalid message" when the body is neither.
[[nodiscard]] Result<BridgeMessage> read_bridge_request(WebKitURISchemeRequest* request);

}  // namespace pellum
