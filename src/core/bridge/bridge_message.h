// Reading what the page sends over the bridge: JSON text {command, args},
// with its nesting bounded while it is read.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json_reading.h"

namespace pellum {

// Levels of arrays and objects an argument object may hold, itself included.
inline constexpr std::size_t kMaxArgsDepth = 64;

struct BridgeMessage {
  std::string command;
  Json args;  // an object or, when the page sent no arguments, an empty one
};

// Reads one bridge message. Fails with "invalid message" when it is not an
// object with a text `command`, and with an "invalid args …" text when its
// arguments nest deeper than kMaxArgsDepth.
[[nodiscard]] Result<BridgeMessage> read_bridge_message(std::string_view text);

// A text the page sends beside the JSON message, as it stands: a large
// document is posted once instead of being encoded into the message and
// parsed again on the window's thread. It becomes the string argument `name`.
struct BridgeText {
  std::string name;
  std::string text;
};

// Texts one message may carry beside it.
inline constexpr std::size_t kMaxBridgeTexts = 8;

// Reads one bridge message and moves each text into its arguments. Fails with
// an "invalid args …" text when a text's name is empty, already an argument,
// or given twice, or when there are more than kMaxBridgeTexts.
[[nodiscard]] Result<BridgeMessage> read_bridge_message(std::string_view text, std::vector<BridgeText> texts);

// The failure for arguments nested too deep; `deep_at` as in JsonReading,
// counted from the argument object.
[[nodiscard]] std::string too_deep_text(std::string_view command, const std::vector<std::string>& deep_at);

// The reply to one command as the page receives it, and as the command
// harness prints it: {"ok":true,"value":…} or {"ok":false,"error":"…"}.
// Invalid UTF-8 inside a value becomes U+FFFD instead of failing the reply.
[[nodiscard]] std::string reply_text(const Result<Json>& result);

}  // namespace pellum
