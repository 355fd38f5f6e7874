#include "shell/bridge_request.h"

#include <libsoup/soup.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json_reading.h"
#include "shell/gobject_ptr.h"

namespace pellum {
namespace {

// The parts form's first line holds a few numbers and the texts' names.
constexpr std::size_t kMaxPartsLine = 4096;

// The whole body; the engine hands it over from memory.
Result<std::string> read_body(WebKitURISchemeRequest* request) {
  GObjectPtr<GInputStream> stream(webkit_uri_scheme_request_get_http_body(request));
  if (!stream) return fail("invalid message");
  std::string body;
  char chunk[64 * 1024];
  for (;;) {
    GError* error = nullptr;
    const gssize got = g_input_stream_read(stream.get(), chunk, sizeof chunk, nullptr, &error);
    GErrorPtr failure(error);
    if (got < 0) return fail("invalid message");
    if (got == 0) break;
    body.append(chunk, static_cast<std::size_t>(got));
  }
  return body;
}

// The parts form: one line of JSON, {"message":BYTES,"texts":[[NAME,BYTES],…]},
// then the message's bytes and each text's, in that order and nothing after.
Result<BridgeMessage> read_parts(std::string_view body) {
  const std::size_t line_end = body.find('\n');
  if (line_end == std::string_view::npos || line_end > kMaxPartsLine) return fail("invalid message");
  const JsonReading head = read_json_bounded(body.substr(0, line_end), 3);
  if (head.value.is_discarded() || !head.value.is_object()) return fail("invalid message");
  const auto message_size = head.value.find("message");
  const auto sizes = head.value.find("texts");
  if (message_size == head.value.end() || !message_size->is_number_unsigned() || sizes == head.value.end() ||
      !sizes->is_array())
    return fail("invalid message");
  std::string_view rest = body.substr(line_end + 1);
  auto take = [&rest](const Json& size) -> std::optional<std::string_view> {
    if (!size.is_number_unsigned() || size.get<std::uint64_t>() > rest.size()) return std::nullopt;
    const std::string_view part = rest.substr(0, size.get<std::size_t>());
    rest.remove_prefix(part.size());
    return part;
  };
  const auto message = take(*message_size);
  if (!message) return fail("invalid message");
  std::vector<BridgeText> texts;
  for (const Json& entry : *sizes) {
    // One past the limit is enough for the refusal; the rest is not read.
    if (texts.size() > kMaxBridgeTexts) break;
    if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string()) return fail("invalid message");
    const auto text = take(entry[1]);
    if (!text) return fail("invalid message");
    texts.push_back({entry[0].get<std::string>(), std::string(*text)});
  }
  if (texts.size() <= kMaxBridgeTexts && !rest.empty()) return fail("invalid message");
  return read_bridge_message(*message, std::move(texts));
}

}  // namespace

Result<BridgeMessage> read_bridge_request(WebKitURISchemeRequest* request) {
  auto body = read_body(request);
  if (!body) return fail(body.error());
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* type = headers != nullptr ? soup_message_headers_get_content_type(headers, nullptr) : nullptr;
  if (type != nullptr && g_ascii_strcasecmp(type, kBridgePartsType) == 0) return read_parts(*body);
  return read_bridge_message(*body);
}

}  // namespace pellum
