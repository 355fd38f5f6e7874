// Answers to requests on the app's own scheme: a body held in memory, or a
// stream whose length is known up front.
#pragma once

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <string>

namespace pellum {

void finish_with_stream(WebKitURISchemeRequest* request, GInputStream* stream, std::int64_t length,
                        const std::string& content_type, int status, const char* reason);

void finish_with(WebKitURISchemeRequest* request, std::string body, const std::string& content_type, int status,
                 const char* reason);

}  // namespace pellum
