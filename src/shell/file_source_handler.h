// Serves local image files and their reduced copies to the page. The window's
// thread only reads the address; opening, checking, cache look-ups and header
// reads run on two workers, decodes on two others (at most two at a time, so a
// list of large images never takes every core), and each answer is handed back
// to the window's thread, which alone may finish a request.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <string_view>

#include "core/archive/file_source_service.h"
#include "core/base/work_queue.h"

namespace pellum {

class FileSourceHandler {
 public:
  explicit FileSourceHandler(std::filesystem::path cache_folder);

  // False when `path` is not a file-source address; otherwise the request is
  // answered, now or once its worker is done.
  bool handle(WebKitURISchemeRequest* request, std::string_view path);

 private:
  FileSourceService service_;
  // Declared last: destroyed first, so no job outlives the service it uses.
  WorkQueue decodes_{2};
  WorkQueue look_ups_{2};
};

}  // namespace pellum
