/*
 * Turns a body or a stream into a finished response to a WebKit scheme request. The in-memory form
 * wraps its string in a memory stream and then takes the same path as the stream form, so status,
 * type and headers are set in one place.
 */
#include "shell/scheme_reply.h"

#include <libsoup/soup.h>

#include "shell/gobject_ptr.h"

namespace pellum {

void finish_with_stream(WebKitURISchemeRequest* request, GInputStream* stream, std::int64_t length,
                        const std::string& content_type, int status, const char* reason) {
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream, length));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), reason);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  // Scripts that fetch() a page file see its type as a header too.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void finish_with(WebKitURISchemeRequest* request, std::string body, const std::string& content_type, int status,
                 const char* reason) {
  // Read before the move below, which leaves body's size unspecified.
  const gsize size = body.size();
  // The GBytes points into this string without copying it, so the string must stay on the heap
  // until the last reference to the bytes goes.
  auto* heap = new std::string(std::move(body));
  COwner<GBytes, g_bytes_unref> bytes(g_bytes_new_with_free_func(
      heap->data(), heap->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, heap));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  finish_with_stream(request, stream.get(), static_cast<std::int64_t>(size), content_type, status, reason);
}

}  // namespace pellum
