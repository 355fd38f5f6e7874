#include "core/export/pdf_record.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <glib.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <cstdio>
#include <memory>
#include <optional>

#include "core/base/c_owner.h"
#include "core/base/os_error.h"
#include "core/base/replacement_file.h"

namespace pellum {
namespace {

// ---- page setup (PDF user space is in points) ------------------------------
constexpr double kMillimetre = 72.0 / 25.4;
constexpr double kPageWidth = 210 * kMillimetre;
constexpr double kPageHeight = 297 * kMillimetre;
constexpr double kMargin = 16 * kMillimetre;
constexpr double kTextWidth = kPageWidth - 2 * kMargin;
constexpr double kTextBottom = kPageHeight - kMargin;
constexpr double kLineSpacing = 1.5;
constexpr double kBaseSize = 12;
// Rounding in Pango units must not push a line that exactly fits onto the next page.
constexpr double kFitSlack = 0.01;

struct Rgb {
  double r, g, b;
};
constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kGrey{110 / 255.0, 120 / 255.0, 125 / 255.0};

struct BlockStyle {
  double size;
  bool bold;
  Rgb colour;
  bool blank_before;
  bool blank_after;
  std::string_view prefix;
};

BlockStyle style_of(std::string_view kind) {
  if (kind == "h1") return {19, true, kBlack, true, true, ""};
  if (kind == "h2") return {13, true, kBlack, true, false, ""};
  if (kind == "meta" || kind == "sub") return {9, false, kGrey, false, false, ""};
  if (kind == "li") return {9, false, kBlack, false, false, "\u00B7 "};
  if (kind == "foot") return {8, false, kGrey, true, false, ""};
  return {11, false, kBlack, false, false, ""};
}

// ---- owners for the C libraries' objects ------------------------------------
using FtLibrary = COwner<std::remove_pointer_t<FT_Library>, FT_Done_FreeType>;
using FtFace = COwner<std::remove_pointer_t<FT_Face>, FT_Done_Face>;
using FcConfigOwner = COwner<FcConfig, FcConfigDestroy>;
using GObjectOwner = COwner<void, g_object_unref>;
using CairoSurface = COwner<cairo_surface_t, cairo_surface_destroy>;
using Cairo = COwner<cairo_t, cairo_destroy>;
using FontOptions = COwner<cairo_font_options_t, cairo_font_options_destroy>;
using FontDescription = COwner<PangoFontDescription, pango_font_description_free>;
using LayoutIter = COwner<PangoLayoutIter, pango_layout_iter_free>;
using GCharOwner = COwner<char, g_free>;

// Pango's font map takes a reference on the configuration it is given but
// never drops it when finalised; handing the configuration back first lets it
// be freed with the rest of the export.
void release_font_map(PangoFontMap* font_map) {
  pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(font_map), nullptr);
  g_object_unref(font_map);
}
using FontMap = std::unique_ptr<PangoFontMap, Releaser<release_font_map>>;

// FreeType's own error texts; FT_Error_String gives them only when the library
// was built with them, which distributions usually leave out.
struct FreetypeMessage {
  int code;
  const char* text;
};
// The header's list is an initializer only once the macros are expanded, which
// the formatter cannot see, so it reads on into the function below.
// clang-format off
#undef FTERRORS_H_
#define FT_ERRORDEF(e, v, s) {v, s},
#define FT_ERROR_START_LIST {
#define FT_ERROR_END_LIST {0, nullptr}};
constexpr FreetypeMessage kFreetypeMessages[] =
#include FT_ERRORS_H

std::string freetype_error_text(FT_Error error) {
  if (const char* text = FT_Error_String(error)) return text;
  for (const auto& message : kFreetypeMessages)
    if (message.text && message.code == error) return message.text;
  char code[32];
  std::snprintf(code, sizeof code, "FreeType error 0x%02X", static_cast<unsigned>(error));
  return code;
}
// clang-format on

// Parses the bytes the search read and gives the face's family name.
Result<std::string> check_font(const FontFile& font) {
  FT_Library raw_library = nullptr;
  if (FT_Error error = FT_Init_FreeType(&raw_library))
    return fail("字体解析失败：Failed to initialise the font reader (" + freetype_error_text(error) + ")");
  FtLibrary library(raw_library);
  FT_Face raw_face = nullptr;
  if (FT_Error error =
          FT_New_Memory_Face(library.get(), reinterpret_cast<const FT_Byte*>(font.bytes.data()),
                             static_cast<FT_Long>(font.bytes.size()), static_cast<FT_Long>(font.face_index), &raw_face))
    return fail("字体解析失败：The font data could not be read (" + freetype_error_text(error) + ")");
  FtFace face(raw_face);
  if (!FT_IS_SCALABLE(face.get())) return fail("字体解析失败：The font is not scalable");
  return std::string(face->family_name ? face->family_name : "");
}

// Text for Pango: valid UTF-8 without NUL bytes, whatever arrived.
std::string layout_text(std::string_view prefix, std::string_view text) {
  std::string out(prefix);
  for (char c : text)
    if (c != '\0') out.push_back(c);
  if (g_utf8_validate(out.data(), static_cast<gssize>(out.size()), nullptr)) return out;
  GCharOwner valid(g_utf8_make_valid(out.data(), static_cast<gssize>(out.size())));
  return std::string(valid.get());
}

// Collects the PDF bytes into the replacement file and remembers why a write failed.
struct Sink {
  ReplacementFile* file;
  int error = 0;
};

cairo_status_t write_to_sink(void* closure, const unsigned char* data, unsigned int length) {
  auto* sink = static_cast<Sink*>(closure);
  if (sink->error != 0) return CAIRO_STATUS_WRITE_ERROR;
  auto written = sink->file->write(std::string_view(reinterpret_cast<const char*>(data), length));
  if (!written) {
    sink->error = written.error();
    return CAIRO_STATUS_WRITE_ERROR;
  }
  return CAIRO_STATUS_SUCCESS;
}

// Places lines top to bottom and starts a new page when the next one does not fit.
class PageFlow {
 public:
  PageFlow(cairo_t* cr, PangoContext* context, const std::string& family)
      : cr_(cr), context_(context), family_(family) {
    auto probe = make_layout(kBaseSize, false, "");
    PangoRectangle logical;
    pango_layout_get_extents(static_cast<PangoLayout*>(probe.get()), nullptr, &logical);
    blank_height_ = kLineSpacing * logical.height / PANGO_SCALE;
  }

  // A blank line that no longer fits at the foot of a page is dropped rather
  // than carried to the top of the next one.
  void blank_line() {
    if (y_ + blank_height_ <= kTextBottom + kFitSlack) y_ += blank_height_;
  }

  Result<void> paragraph(const BlockStyle& style, const std::string& text) {
    auto owner = make_layout(style.size, style.bold, text);
    auto* layout = static_cast<PangoLayout*>(owner.get());
    cairo_set_source_rgb(cr_, style.colour.r, style.colour.g, style.colour.b);
    LayoutIter iter(pango_layout_get_iter(layout));
    do {
      PangoRectangle logical;
      pango_layout_iter_get_line_extents(iter.get(), nullptr, &logical);
      const double height = static_cast<double>(logical.height) / PANGO_SCALE;
      const double ascent = static_cast<double>(pango_layout_iter_get_baseline(iter.get()) - logical.y) / PANGO_SCALE;
      const double box = kLineSpacing * height;
      if (y_ + box > kTextBottom + kFitSlack) {
        if (y_ > kMargin) {
          cairo_show_page(cr_);
          y_ = kMargin;
        }
        if (y_ + box > kTextBottom + kFitSlack) return fail("写入 PDF 失败：Could not fit an element on a new page");
      }
      // The extra half of the line height is shared above and below the text.
      const double baseline = y_ + (box - height) / 2 + ascent;
      cairo_move_to(cr_, kMargin + static_cast<double>(logical.x) / PANGO_SCALE, baseline);
      pango_cairo_show_layout_line(cr_, pango_layout_iter_get_line_readonly(iter.get()));
      y_ += box;
    } while (pango_layout_iter_next_line(iter.get()));
    return {};
  }

 private:
  GObjectOwner make_layout(double size, bool bold, const std::string& text) {
    GObjectOwner layout(pango_layout_new(context_));
    auto* raw = static_cast<PangoLayout*>(layout.get());
    FontDescription description(pango_font_description_new());
    if (!family_.empty()) pango_font_description_set_family(description.get(), family_.c_str());
    pango_font_description_set_size(description.get(), static_cast<gint>(size * PANGO_SCALE));
    pango_font_description_set_weight(description.get(), bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_layout_set_font_description(raw, description.get());
    pango_layout_set_width(raw, static_cast<int>(kTextWidth * PANGO_SCALE));
    // Words break at spaces; Chinese runs (and words wider than the line)
    // break between characters.
    pango_layout_set_wrap(raw, PANGO_WRAP_WORD_CHAR);
    // Every paragraph starts at the left margin, also one that opens with
    // right-to-left script.
    pango_layout_set_auto_dir(raw, FALSE);
    pango_layout_set_text(raw, text.data(), static_cast<int>(text.size()));
    return layout;
  }

  cairo_t* cr_;
  PangoContext* context_;
  const std::string& family_;
  double blank_height_ = 0;
  double y_ = kMargin;
};

}  // namespace

Result<void> check_block_list(const Json& value) {
  if (!value.is_array()) return fail(FailureKind::invalid, "invalid type: expected a sequence of blocks");
  for (std::size_t i = 0; i < value.size(); ++i) {
    const Json& block = value[i];
    const std::string where = "block " + std::to_string(i) + ": ";
    if (!block.is_object())
      return fail(FailureKind::invalid, where + "invalid type: expected an object with `t` and `text`");
    for (const char* key : {"t", "text"}) {
      if (!block.contains(key)) return fail(FailureKind::invalid, where + "missing field `" + key + "`");
      if (!block.at(key).is_string())
        return fail(FailureKind::invalid, where + "invalid type for `" + key + "`: expected a string");
    }
  }
  return {};
}

std::vector<PdfBlock> blocks_from_json(const Json& value) {
  std::vector<PdfBlock> blocks;
  blocks.reserve(value.size());
  for (const Json& block : value)
    blocks.push_back({block.at("t").get<std::string>(), block.at("text").get<std::string>()});
  return blocks;
}

Result<void> write_pdf_record(const std::vector<PdfBlock>& blocks, const FontFile& font,
                              const std::filesystem::path& target) {
  auto family = check_font(font);
  if (!family) return std::unexpected(family.error());

  // A private font set holding only the chosen file: every glyph, bold ones
  // included, comes from it, and no system font can slip in as a fallback.
  FcConfigOwner fonts(FcConfigCreate());
  if (!fonts || !FcConfigAppFontAddFile(fonts.get(), reinterpret_cast<const FcChar8*>(font.path.c_str())))
    return fail("写入 PDF 失败：Failed to load PDF font");
  FontMap font_map(pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT));
  if (!font_map) return fail("写入 PDF 失败：Failed to load PDF font");
  pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(font_map.get()), fonts.get());
  // One Pango point is one PDF point.
  pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(font_map.get()), 72.0);
  GObjectOwner context_owner(pango_font_map_create_context(font_map.get()));
  auto* context = static_cast<PangoContext*>(context_owner.get());
  FontOptions options(cairo_font_options_create());
  cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_NONE);
  pango_cairo_context_set_font_options(context, options.get());
  pango_context_set_round_glyph_positions(context, FALSE);

  auto file = ReplacementFile::create(target);
  if (!file) return fail("写入 PDF 失败：Could not create file " + fs_text(target.string()));
  Sink sink{&*file};

  CairoSurface surface(cairo_pdf_surface_create_for_stream(write_to_sink, &sink, kPageWidth, kPageHeight));
  cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_TITLE, std::string(kPdfRecordTitle).c_str());
  cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_CREATOR, "Pellum Lab");
  {
    Cairo cr(cairo_create(surface.get()));
    pango_cairo_update_context(cr.get(), context);
    PageFlow flow(cr.get(), context, *family);
    for (const auto& block : blocks) {
      const BlockStyle style = style_of(block.kind);
      if (style.blank_before) flow.blank_line();
      if (auto placed = flow.paragraph(style, layout_text(style.prefix, block.text)); !placed) return placed;
      if (style.blank_after) flow.blank_line();
    }
  }
  cairo_surface_finish(surface.get());
  if (sink.error != 0) return fail(os_failure(sink.error, "写入 PDF 失败：Failed to save document: "));
  if (const cairo_status_t status = cairo_surface_status(surface.get()); status != CAIRO_STATUS_SUCCESS)
    return fail(std::string("写入 PDF 失败：Failed to save document: ") + cairo_status_to_string(status));
  if (auto committed = file->commit(); !committed)
    return fail(os_failure(committed.error(), "写入 PDF 失败：Failed to save document: "));
  return {};
}

}  // namespace pellum
