// PDF text (poppler-glib) and TIFF tags (libtiff) are read in a module of their
// own (pellum-text.so), so that the window's process maps poppler and its
// font and colour libraries only when the search first reads such a file.
#pragma once

#include <cstddef>

#include "core/base/result.h"

namespace pellum {

// Receives text as it is read; answers false to stop the reading.
using TextSink = bool (*)(void* context, const char* text, std::size_t length);

struct TextModule {
  std::size_t size;
  unsigned interface;
  // Each page's text in turn, until the sink says stop. 0 when read; otherwise
  // the reason is written into `error` (NUL-terminated, cut to error_size).
  int (*pdf_text)(const char* path, TextSink sink, void* context, char* error, std::size_t error_size);
  // The descriptive tags of every image in the file (ImageDescription, which
  // holds OME-XML where there is any, DocumentName, PageName, Artist, Make,
  // Model, Software, Copyright), each followed by a line break.
  int (*tiff_tags)(const char* path, TextSink sink, void* context, char* error, std::size_t error_size);
};

inline constexpr unsigned kTextModuleInterface = 1;
inline constexpr char kTextModuleEntry[] = "pellum_text_module";

// The module's table, opened on the first call; a failure is kept.
[[nodiscard]] const Result<const TextModule*>& text_module();

}  // namespace pellum
