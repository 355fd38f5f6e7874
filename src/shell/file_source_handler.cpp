#include "shell/file_source_handler.h"

#include <gio/gunixinputstream.h>

#include <memory>

#include "shell/gobject_ptr.h"
#include "shell/main_thread.h"
#include "shell/scheme_reply.h"

namespace pellum {
namespace {

const char* reason_of(int status) {
  switch (status) {
    case 200: return "OK";
    case 403: return "Forbidden";
    case 415: return "Unsupported Media Type";
    default: return "Error";
  }
}

// Runs on the window's thread.
void deliver(WebKitURISchemeRequest* request, FileSourceReply reply) {
  if (reply.fd.get() >= 0) {
    // Read by WebKit piece by piece; a regular file's stream reads on GLib's
    // worker threads, so even a large original never blocks the window.
    GObjectPtr<GInputStream> stream(g_unix_input_stream_new(reply.fd.release(), TRUE));
    finish_with_stream(request, stream.get(), static_cast<std::int64_t>(reply.length), reply.content_type, reply.status,
                       reason_of(reply.status));
    return;
  }
  finish_with(request, std::move(reply.body), reply.content_type, reply.status, reason_of(reply.status));
}

// A request waiting for its answer. The reference is taken and dropped on the
// window's thread only.
struct Pending {
  GObjectPtr<WebKitURISchemeRequest> request;
};

void answer_later(std::shared_ptr<Pending> pending, FileSourceReply reply) {
  auto carried = std::make_shared<FileSourceReply>(std::move(reply));
  post_to_main([pending = std::move(pending), carried] { deliver(pending->request.get(), std::move(*carried)); });
}

}  // namespace

FileSourceHandler::FileSourceHandler(std::filesystem::path cache_folder) : service_(std::move(cache_folder)) {}

bool FileSourceHandler::handle(WebKitURISchemeRequest* request, std::string_view path) {
  auto parsed = parse_file_source(path);
  if (!parsed) return false;
  if (!*parsed) {
    deliver(request, FileSourceService::refusal(403, parsed->error().text));
    return true;
  }
  g_object_ref(request);
  auto pending = std::make_shared<Pending>(Pending{GObjectPtr<WebKitURISchemeRequest>(request)});
  look_ups_.post([this, pending, file = std::move(**parsed)]() mutable {
    auto step = service_.look_up(file);
    if (auto* reply = std::get_if<FileSourceReply>(&step)) {
      answer_later(std::move(pending), std::move(*reply));
      return;
    }
    decodes_.post([this, pending = std::move(pending), job = std::move(std::get<DecodeJob>(step))]() mutable {
      answer_later(std::move(pending), service_.decode(std::move(job)));
    });
  });
  return true;
}

}  // namespace pellum
