// The text module: the text of PDF pages through poppler-glib and the
// descriptive tags of TIFF images through libtiff, handed to a sink piece by
// piece so that nothing larger than one page is held.
#include "core/search/text_module.h"

#include <glib.h>
#include <poppler.h>
#include <tiffio.h>

#include <cstdio>
#include <cstring>

namespace pellum {
namespace {

// Longer text is cut to fit and still ends in a null byte; a null text gives an empty string, and
// a zero size leaves the buffer untouched.
void put_error(char* error, std::size_t size, const char* text) {
  if (size == 0) return;
  std::snprintf(error, size, "%s", text != nullptr ? text : "");
}

// Returns 1 with a message in the buffer when the path or the document cannot be opened, otherwise
// 0. A sink that returns false ends the reading early, and that too counts as 0.
int pdf_text(const char* path, TextSink sink, void* context, char* error, std::size_t error_size) {
  GError* failure = nullptr;
  gchar* uri = g_filename_to_uri(path, nullptr, &failure);
  if (uri == nullptr) {
    put_error(error, error_size, failure != nullptr ? failure->message : "路径无法转换");
    if (failure != nullptr) g_error_free(failure);
    return 1;
  }
  PopplerDocument* document = poppler_document_new_from_file(uri, nullptr, &failure);
  g_free(uri);
  if (document == nullptr) {
    put_error(error, error_size, failure != nullptr ? failure->message : "无法打开 PDF");
    if (failure != nullptr) g_error_free(failure);
    return 1;
  }
  const int pages = poppler_document_get_n_pages(document);
  for (int i = 0; i < pages; ++i) {
    PopplerPage* page = poppler_document_get_page(document, i);
    // A page that cannot be loaded is passed over, so the remaining pages still give their text.
    if (page == nullptr) continue;
    gchar* text = poppler_page_get_text(page);
    // The text is a separate allocation, so the page can go before the sink runs.
    g_object_unref(page);
    bool more = true;
    if (text != nullptr) {
      more = sink(context, text, std::strlen(text)) && sink(context, "\n", 1);
      g_free(text);
    }
    if (!more) break;
  }
  g_object_unref(document);
  return 0;
}

void quiet(const char*, const char*, va_list) {}

int tiff_tags(const char* path, TextSink sink, void* context, char* error, std::size_t error_size) {
  // The handlers are global to libtiff, so the static initializer sets them once, on the first
  // call.
  static const bool silenced = [] {
    TIFFSetWarningHandler(quiet);
    TIFFSetErrorHandler(quiet);
    return true;
  }();
  (void)silenced;
  TIFF* tiff = TIFFOpen(path, "r");
  if (tiff == nullptr) {
    put_error(error, error_size, "无法读取 TIFF 文件");
    return 1;
  }
  static constexpr ttag_t kTags[] = {TIFFTAG_IMAGEDESCRIPTION, TIFFTAG_DOCUMENTNAME, TIFFTAG_PAGENAME,
                                     TIFFTAG_ARTIST,           TIFFTAG_MAKE,         TIFFTAG_MODEL,
                                     TIFFTAG_SOFTWARE,         TIFFTAG_COPYRIGHT};
  bool more = true;
  // TIFFOpen has already read the first directory, so its tags are taken before moving on; a file
  // with three images goes round three times.
  do {
    for (const ttag_t tag : kTags) {
      char* value = nullptr;
      // The string belongs to the TIFF handle: it is handed to the sink before the next directory
      // is read and is not freed here.
      if (TIFFGetField(tiff, tag, &value) == 1 && value != nullptr) {
        more = sink(context, value, std::strlen(value)) && sink(context, "\n", 1);
        if (!more) break;
      }
    }
  } while (more && TIFFReadDirectory(tiff) == 1);
  TIFFClose(tiff);
  return 0;
}

constexpr TextModule kModule{sizeof(TextModule), kTextModuleInterface, &pdf_text, &tiff_tags};

}  // namespace
}  // namespace pellum

extern "C" __attribute__((visibility("default"))) const pellum::TextModule* pellum_text_module() {
  return &pellum::kModule;
}
