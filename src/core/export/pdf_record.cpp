#include "core/export/pdf_record.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <glib.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "core/archive/image_render.h"
#include "core/base/c_owner.h"
#include "core/base/os_error.h"
#include "core/base/replacement_file.h"
#include "core/base/unique_fd.h"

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

constexpr Rgb kLinkBlue{0, 0.33, 0.73};
constexpr Rgb kRule{0.55, 0.58, 0.6};
constexpr Rgb kHeaderShade{0.9, 0.96, 0.96};
constexpr double kIndentStep = 14;
constexpr double kCellPadding = 3;
constexpr double kTableSize = 9.5;
constexpr double kPageNumberSize = 8;
// Images are drawn at 150 dpi at most, never wider than the text nor higher
// than 60 % of it (1,051 px across the text at 150 dpi); the copy is rendered
// at most this many pixels on its longer side.
constexpr double kImageDpi = 150;
constexpr int kImageEdge = 1200;

struct BlockStyle {
  double size;
  bool bold;
  Rgb colour;
  bool blank_before;
  bool blank_after;
  std::string_view prefix;
  bool monospace = false;
  double indent = 0;
};

BlockStyle style_of(std::string_view kind) {
  if (kind == "h1") return {19, true, kBlack, true, true, ""};
  if (kind == "h2") return {13, true, kBlack, true, false, ""};
  if (kind == "h3") return {11.5, true, kBlack, false, false, ""};
  if (kind == "meta" || kind == "sub") return {9, false, kGrey, false, false, ""};
  if (kind == "li") return {9, false, kBlack, false, false, "\u00B7 "};
  if (kind == "foot") return {8, false, kGrey, true, false, ""};
  if (kind == "quote") return {11, false, kGrey, false, false, "", false, kIndentStep};
  if (kind == "code") return {9.5, false, kBlack, false, false, "", true, kIndentStep};
  return {11, false, kBlack, false, false, ""};
}

// A list item's mark: a task's box, ticked or not, else a dot (a ring below the first level).
std::string_view list_mark(const PdfBlock& block) {
  if (!block.mark.empty()) return block.mark;
  if (block.checked) return *block.checked ? "\u2611 " : "\u2610 ";
  return block.depth > 0 ? "\u25E6 " : "\u00B7 ";
}

bool linkable(std::string_view uri) {
  for (std::string_view scheme : {"http://", "https://", "mailto:"})
    if (uri.size() > scheme.size() && g_ascii_strncasecmp(uri.data(), scheme.data(), scheme.size()) == 0) return true;
  return false;
}

// cairo's tag attributes quote a text in single quotes, with \' and \\ inside.
std::string quoted_attribute(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "'";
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
using AttrList = COwner<PangoAttrList, pango_attr_list_unref>;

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

// A copy of the image file at `path` through the image module (TIFF, 16-bit
// and the other formats the thumbnails read), as a JPEG that the PDF embeds
// as it is: the surface's own pixels are never drawn into the file.
struct PdfImage {
  CairoSurface surface;
  int width = 0, height = 0;
};

Result<PdfImage> load_image(const std::string& path) {
  if (path.empty() || path.front() != '/') return fail(FailureKind::invalid, "not an absolute path");
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(os_failure(errno));
  auto rendered = render_image_jpeg(fd.get(), kImageEdge, 1);
  if (!rendered) return fail(rendered.error());
  PdfImage image{CairoSurface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, rendered->width, rendered->height)),
                 rendered->width, rendered->height};
  if (cairo_surface_status(image.surface.get()) != CAIRO_STATUS_SUCCESS)
    return fail(cairo_status_to_string(cairo_surface_status(image.surface.get())));
  auto* bytes = new std::string(std::move(rendered->bytes));
  const cairo_status_t attached = cairo_surface_set_mime_data(
      image.surface.get(), CAIRO_MIME_TYPE_JPEG, reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size(),
      [](void* data) { delete static_cast<std::string*>(data); }, bytes);
  if (attached != CAIRO_STATUS_SUCCESS) {
    delete bytes;
    return fail(cairo_status_to_string(attached));
  }
  return image;
}

struct Styled {
  std::string text;
  AttrList attrs;
  std::vector<std::pair<std::size_t, std::pair<std::size_t, std::string>>> links;  // start, (end, uri)
};

// The block's text (its runs, when it has them) after its prefix, with the
// runs' looks as Pango attributes and their links by byte range.
Styled styled_text(std::string_view prefix, const PdfBlock& block) {
  Styled out{std::string(prefix), AttrList(pango_attr_list_new()), {}};
  auto add = [&](PangoAttribute* attr, std::size_t from, std::size_t to) {
    attr->start_index = static_cast<guint>(from);
    attr->end_index = static_cast<guint>(to);
    pango_attr_list_insert(out.attrs.get(), attr);
  };
  if (block.runs.empty()) {
    out.text = layout_text(prefix, block.text);
    return out;
  }
  for (const auto& run : block.runs) {
    const std::size_t from = out.text.size();
    out.text += layout_text("", run.text);
    const std::size_t to = out.text.size();
    if (from == to) continue;
    if (run.bold) add(pango_attr_weight_new(PANGO_WEIGHT_BOLD), from, to);
    if (run.italic) add(pango_attr_style_new(PANGO_STYLE_ITALIC), from, to);
    if (run.code) add(pango_attr_family_new("monospace"), from, to);
    if (!run.link.empty() && linkable(run.link)) {
      add(pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), from, to);
      add(pango_attr_foreground_new(0, 0x5500, 0xBA00), from, to);
      out.links.push_back({from, {to, run.link}});
    }
  }
  return out;
}

// Places lines top to bottom and starts a new page when the next one does not
// fit; every page gets its number at the foot.
class PageFlow {
 public:
  PageFlow(cairo_t* cr, PangoContext* context, const std::string& family)
      : cr_(cr), context_(context), family_(family) {
    auto probe = make_layout(kBaseSize, false, "", kTextWidth);
    PangoRectangle logical;
    pango_layout_get_extents(static_cast<PangoLayout*>(probe.get()), nullptr, &logical);
    blank_height_ = kLineSpacing * logical.height / PANGO_SCALE;
  }

  // A blank line that no longer fits at the foot of a page is dropped rather
  // than carried to the top of the next one.
  void blank_line() {
    if (y_ + blank_height_ <= kTextBottom + kFitSlack) y_ += blank_height_;
  }

  void finish() { number_page(); }

  Result<void> paragraph(const BlockStyle& style, const Styled& styled) {
    const double indent = style.indent;
    auto owner = make_layout(style.size, style.bold, styled.text, kTextWidth - indent, style.monospace);
    auto* layout = static_cast<PangoLayout*>(owner.get());
    pango_layout_set_attributes(layout, styled.attrs.get());
    cairo_set_source_rgb(cr_, style.colour.r, style.colour.g, style.colour.b);
    LayoutIter iter(pango_layout_get_iter(layout));
    do {
      PangoRectangle logical;
      pango_layout_iter_get_line_extents(iter.get(), nullptr, &logical);
      const double height = static_cast<double>(logical.height) / PANGO_SCALE;
      const double ascent = static_cast<double>(pango_layout_iter_get_baseline(iter.get()) - logical.y) / PANGO_SCALE;
      const double box = kLineSpacing * height;
      if (!make_room(box)) return fail("写入 PDF 失败：Could not fit an element on a new page");
      // The extra half of the line height is shared above and below the text.
      const double baseline = y_ + (box - height) / 2 + ascent;
      const double left = kMargin + indent + static_cast<double>(logical.x) / PANGO_SCALE;
      PangoLayoutLine* line = pango_layout_iter_get_line_readonly(iter.get());
      cairo_move_to(cr_, left, baseline);
      pango_cairo_show_layout_line(cr_, line);
      link_line(line, styled, left, y_, box);
      y_ += box;
    } while (pango_layout_iter_next_line(iter.get()));
    return {};
  }

  // Rows of cells with ruled borders; the first row is the header, bold on a
  // light shade. A row that does not fit on the rest of a page starts the next
  // one; a row higher than a whole page is printed as paragraphs instead.
  Result<void> table(const std::vector<std::vector<std::string>>& rows) {
    std::size_t columns = 0;
    for (const auto& row : rows) columns = std::max(columns, row.size());
    if (columns == 0) return {};
    const std::vector<double> widths = column_widths(rows, columns);
    y_ += 2;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const bool header = r == 0;
      std::vector<GObjectOwner> cells;
      double height = 0;
      for (std::size_t c = 0; c < columns; ++c) {
        const std::string text = c < rows[r].size() ? layout_text("", rows[r][c]) : std::string();
        cells.push_back(make_layout(kTableSize, header, text, widths[c] - 2 * kCellPadding));
        PangoRectangle logical;
        pango_layout_get_extents(static_cast<PangoLayout*>(cells.back().get()), nullptr, &logical);
        height = std::max(height, static_cast<double>(logical.height) / PANGO_SCALE);
      }
      const double row_height = height + 2 * kCellPadding;
      if (row_height > kTextBottom - kMargin) {
        for (std::size_t c = 0; c < columns && c < rows[r].size(); ++c) {
          const std::string label = c < rows[0].size() && r > 0 ? rows[0][c] + ": " : "";
          Styled styled{layout_text(label, rows[r][c]), AttrList(pango_attr_list_new()), {}};
          if (auto placed = paragraph(style_of("p"), styled); !placed) return placed;
        }
        continue;
      }
      make_room(row_height);
      double x = kMargin;
      for (std::size_t c = 0; c < columns; ++c) {
        if (header) {
          cairo_set_source_rgb(cr_, kHeaderShade.r, kHeaderShade.g, kHeaderShade.b);
          cairo_rectangle(cr_, x, y_, widths[c], row_height);
          cairo_fill(cr_);
        }
        cairo_set_source_rgb(cr_, kBlack.r, kBlack.g, kBlack.b);
        cairo_move_to(cr_, x + kCellPadding, y_ + kCellPadding);
        pango_cairo_show_layout(cr_, static_cast<PangoLayout*>(cells[c].get()));
        cairo_set_source_rgb(cr_, kRule.r, kRule.g, kRule.b);
        cairo_set_line_width(cr_, 0.6);
        cairo_rectangle(cr_, x, y_, widths[c], row_height);
        cairo_stroke(cr_);
        x += widths[c];
      }
      y_ += row_height;
    }
    y_ += 4;
    return {};
  }

  // The image scaled to the text width (or less), its caption below; an image
  // that cannot be read leaves its caption and the reason.
  Result<void> image(const std::string& path, const std::string& caption) {
    auto surface = load_image(path);
    BlockStyle caption_style = style_of("meta");
    if (!surface) {
      Styled styled{layout_text("", caption + "（" + surface.error().text + "）"), AttrList(pango_attr_list_new()), {}};
      return paragraph(caption_style, styled);
    }
    const double px_w = surface->width;
    const double px_h = surface->height;
    double scale = std::min({72.0 / kImageDpi, kTextWidth / px_w, 0.6 * (kTextBottom - kMargin) / px_h});
    const double w = px_w * scale, h = px_h * scale;
    make_room(h + 4);
    cairo_save(cr_);
    cairo_translate(cr_, kMargin, y_ + 2);
    cairo_scale(cr_, scale, scale);
    cairo_set_source_surface(cr_, surface->surface.get(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_GOOD);
    cairo_rectangle(cr_, 0, 0, px_w, px_h);
    cairo_fill(cr_);
    cairo_restore(cr_);
    y_ += h + 4;
    static_cast<void>(w);
    if (caption.empty()) return {};
    Styled styled{layout_text("", caption), AttrList(pango_attr_list_new()), {}};
    return paragraph(caption_style, styled);
  }

 private:
  // Moves to a new page when `height` does not fit on the rest of this one;
  // false when it would not fit on an empty page either.
  bool make_room(double height) {
    if (y_ + height > kTextBottom + kFitSlack) {
      if (y_ > kMargin) {
        number_page();
        cairo_show_page(cr_);
        y_ = kMargin;
      }
      if (y_ + height > kTextBottom + kFitSlack) return false;
    }
    return true;
  }

  // The page's number, centred in the bottom margin.
  void number_page() {
    ++page_;
    auto owner = make_layout(kPageNumberSize, false, std::to_string(page_), kTextWidth);
    auto* layout = static_cast<PangoLayout*>(owner.get());
    pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
    cairo_set_source_rgb(cr_, kGrey.r, kGrey.g, kGrey.b);
    cairo_move_to(cr_, kMargin, kTextBottom + kMargin / 2 - kPageNumberSize / 2);
    pango_cairo_show_layout(cr_, layout);
  }

  // A clickable area over each part of a link on this line.
  void link_line(PangoLayoutLine* line, const Styled& styled, double left, double top, double height) {
    const auto start = static_cast<std::size_t>(line->start_index);
    const auto end = start + static_cast<std::size_t>(line->length);
    for (const auto& [from, rest] : styled.links) {
      const auto& [to, uri] = rest;
      const std::size_t a = std::max(from, start), b = std::min(to, end);
      if (a >= b) continue;
      int x0 = 0, x1 = 0;
      pango_layout_line_index_to_x(line, static_cast<int>(a), FALSE, &x0);
      pango_layout_line_index_to_x(line, static_cast<int>(b), FALSE, &x1);
      if (b == end && x1 <= x0) {
        PangoRectangle logical;
        pango_layout_line_get_extents(line, nullptr, &logical);
        x1 = logical.x + logical.width;
      }
      const double x = left + std::min(x0, x1) / static_cast<double>(PANGO_SCALE);
      const double w = std::abs(x1 - x0) / static_cast<double>(PANGO_SCALE);
      char rect[128];
      std::snprintf(rect, sizeof rect, " rect=[%.2f %.2f %.2f %.2f]", x, top, w, height);
      const std::string attributes = "uri=" + quoted_attribute(uri) + rect;
      cairo_tag_begin(cr_, CAIRO_TAG_LINK, attributes.c_str());
      cairo_tag_end(cr_, CAIRO_TAG_LINK);
    }
  }

  // Each column as wide as its widest cell unwrapped, when they all fit;
  // otherwise the text width shared in proportion, no column under 1/4 of an even share.
  std::vector<double> column_widths(const std::vector<std::vector<std::string>>& rows, std::size_t columns) {
    std::vector<double> natural(columns, 0);
    for (const auto& row : rows)
      for (std::size_t c = 0; c < row.size(); ++c) {
        auto owner = make_layout(kTableSize, true, layout_text("", row[c]), -1);
        PangoRectangle logical;
        pango_layout_get_extents(static_cast<PangoLayout*>(owner.get()), nullptr, &logical);
        natural[c] = std::max(natural[c], static_cast<double>(logical.width) / PANGO_SCALE + 2 * kCellPadding + 1);
      }
    double total = 0;
    for (double w : natural) total += w;
    if (total <= kTextWidth) return natural;
    const double floor_width = kTextWidth / static_cast<double>(columns) / 4;
    double spare = kTextWidth - floor_width * static_cast<double>(columns);
    std::vector<double> widths(columns);
    for (std::size_t c = 0; c < columns; ++c) widths[c] = floor_width + spare * natural[c] / total;
    return widths;
  }

  GObjectOwner make_layout(double size, bool bold, const std::string& text, double width, bool monospace = false) {
    GObjectOwner layout(pango_layout_new(context_));
    auto* raw = static_cast<PangoLayout*>(layout.get());
    FontDescription description(pango_font_description_new());
    if (monospace) pango_font_description_set_family(description.get(), ("monospace," + family_).c_str());
    else if (!family_.empty()) pango_font_description_set_family(description.get(), family_.c_str());
    pango_font_description_set_size(description.get(), static_cast<gint>(size * PANGO_SCALE));
    pango_font_description_set_weight(description.get(), bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_layout_set_font_description(raw, description.get());
    pango_layout_set_width(raw, width < 0 ? -1 : static_cast<int>(width * PANGO_SCALE));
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
  int page_ = 0;
};

using FcCharSetOwner = COwner<FcCharSet, FcCharSetDestroy>;
using FcPatternOwner = COwner<FcPattern, FcPatternDestroy>;
using FcFontSetOwner = COwner<FcFontSet, FcFontSetDestroy>;

void add_characters(std::string_view text, FT_Face face, FcCharSet* missing) {
  const std::string valid = layout_text("", text);
  for (const char* at = valid.c_str(); *at; at = g_utf8_next_char(at)) {
    const gunichar c = g_utf8_get_char(at);
    if (c > 0x20 && FT_Get_Char_Index(face, c) == 0) FcCharSetAddChar(missing, c);
  }
}

// The system font files that have the characters of the blocks the chosen
// font lacks, each adding some not yet covered; none when it lacks nothing.
std::vector<std::string> fallback_font_files(const std::vector<PdfBlock>& blocks, const FontFile& font) {
  FT_Library raw_library = nullptr;
  if (FT_Init_FreeType(&raw_library)) return {};
  FtLibrary library(raw_library);
  FT_Face raw_face = nullptr;
  if (FT_New_Memory_Face(library.get(), reinterpret_cast<const FT_Byte*>(font.bytes.data()),
                         static_cast<FT_Long>(font.bytes.size()), static_cast<FT_Long>(font.face_index), &raw_face))
    return {};
  FtFace face(raw_face);
  FcCharSetOwner missing(FcCharSetCreate());
  add_characters("\u00B7\u25E6\u2610\u2611", face.get(), missing.get());
  for (const auto& block : blocks) {
    add_characters(block.text, face.get(), missing.get());
    add_characters(block.mark, face.get(), missing.get());
    for (const auto& run : block.runs) add_characters(run.text, face.get(), missing.get());
    for (const auto& row : block.rows)
      for (const auto& cell : row) add_characters(cell, face.get(), missing.get());
  }
  if (FcCharSetCount(missing.get()) == 0) return {};
  FcConfigOwner system(FcInitLoadConfigAndFonts());
  if (!system) return {};
  FcPatternOwner pattern(FcPatternCreate());
  FcPatternAddCharSet(pattern.get(), FC_CHARSET, missing.get());
  FcPatternAddBool(pattern.get(), FC_SCALABLE, FcTrue);
  FcConfigSubstitute(system.get(), pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  FcResult result = FcResultNoMatch;
  FcFontSetOwner sorted(FcFontSort(system.get(), pattern.get(), FcTrue, nullptr, &result));
  std::vector<std::string> files;
  for (int i = 0; sorted && i < sorted->nfont && FcCharSetCount(missing.get()) > 0 && files.size() < 8; ++i) {
    FcChar8* file = nullptr;
    FcCharSet* covers = nullptr;
    if (FcPatternGetString(sorted->fonts[i], FC_FILE, 0, &file) != FcResultMatch ||
        FcPatternGetCharSet(sorted->fonts[i], FC_CHARSET, 0, &covers) != FcResultMatch)
      continue;
    if (FcCharSetIntersectCount(missing.get(), covers) == 0) continue;
    FcCharSetOwner rest(FcCharSetSubtract(missing.get(), covers));
    missing = std::move(rest);
    files.emplace_back(reinterpret_cast<const char*>(file));
  }
  return files;
}

bool has(const Json& block, const char* key) { return block.contains(key) && !block.at(key).is_null(); }

Result<void> check_optional_members(const Json& block) {
  if (has(block, "runs")) {
    const Json& runs = block.at("runs");
    if (!runs.is_array()) return fail("invalid type for `runs`: expected a sequence");
    for (const Json& run : runs) {
      if (!run.is_object() || !run.contains("text") || !run.at("text").is_string())
        return fail("every run needs a text `text`");
      for (const char* flag : {"bold", "italic", "code"})
        if (has(run, flag) && !run.at(flag).is_boolean())
          return fail(std::string("invalid type for `") + flag + "`: expected true or false");
      if (has(run, "link") && !run.at("link").is_string()) return fail("invalid type for `link`: expected a string");
    }
  }
  if (has(block, "depth") && !(block.at("depth").is_number_integer() && block.at("depth").get<int>() >= 0 &&
                               block.at("depth").get<int>() <= 8))
    return fail("invalid `depth`: expected an integer from 0 to 8");
  if (has(block, "checked") && !block.at("checked").is_boolean())
    return fail("invalid type for `checked`: expected true or false");
  if (has(block, "rows")) {
    const Json& rows = block.at("rows");
    if (!rows.is_array()) return fail("invalid type for `rows`: expected a sequence of rows");
    for (const Json& row : rows) {
      if (!row.is_array()) return fail("every row must be a sequence of cell texts");
      for (const Json& cell : row)
        if (!cell.is_string()) return fail("every cell must be a text");
    }
  }
  if (has(block, "path") && !block.at("path").is_string()) return fail("invalid type for `path`: expected a string");
  if (has(block, "mark") && !block.at("mark").is_string()) return fail("invalid type for `mark`: expected a string");
  return {};
}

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
    if (auto extra = check_optional_members(block); !extra)
      return fail(FailureKind::invalid, where + extra.error().text);
  }
  return {};
}

std::vector<PdfBlock> blocks_from_json(const Json& value) {
  std::vector<PdfBlock> blocks;
  blocks.reserve(value.size());
  for (const Json& block : value) {
    PdfBlock out{block.at("t").get<std::string>(), block.at("text").get<std::string>()};
    if (has(block, "runs"))
      for (const Json& run : block.at("runs"))
        out.runs.push_back({run.at("text").get<std::string>(), has(run, "bold") && run.at("bold").get<bool>(),
                            has(run, "italic") && run.at("italic").get<bool>(),
                            has(run, "code") && run.at("code").get<bool>(),
                            has(run, "link") ? run.at("link").get<std::string>() : std::string()});
    if (has(block, "depth")) out.depth = block.at("depth").get<int>();
    if (has(block, "checked")) out.checked = block.at("checked").get<bool>();
    if (has(block, "rows")) out.rows = block.at("rows").get<std::vector<std::vector<std::string>>>();
    if (has(block, "path")) out.path = block.at("path").get<std::string>();
    if (has(block, "mark")) out.mark = layout_text("", block.at("mark").get<std::string>());
    blocks.push_back(std::move(out));
  }
  return blocks;
}

Result<void> write_pdf_record(const std::vector<PdfBlock>& blocks, const FontFile& font,
                              const std::filesystem::path& target, std::string_view title) {
  auto family = check_font(font);
  if (!family) return std::unexpected(family.error());

  // A private font set holding the chosen file: every glyph it has, bold ones
  // included, comes from it. Symbols and emoji it lacks (✓ ✗ ☐) come from
  // system fonts that have them, added for just those characters, instead of
  // printing as boxes; the system's font rules (synthetic bold) stay out.
  FcConfigOwner fonts(FcConfigCreate());
  if (!fonts || !FcConfigAppFontAddFile(fonts.get(), reinterpret_cast<const FcChar8*>(font.path.c_str())))
    return fail("写入 PDF 失败：Failed to load PDF font");
  for (const auto& file : fallback_font_files(blocks, font))
    static_cast<void>(FcConfigAppFontAddFile(fonts.get(), reinterpret_cast<const FcChar8*>(file.c_str())));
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
  cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_TITLE,
                                 layout_text("", title.empty() ? kPdfRecordTitle : title).c_str());
  cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_CREATOR, "Pellum Lab");
  {
    Cairo cr(cairo_create(surface.get()));
    pango_cairo_update_context(cr.get(), context);
    PageFlow flow(cr.get(), context, *family);
    // The whole document as one structure element: besides a tagged PDF, this
    // is what makes cairo 1.16 write the objects its link annotations refer to.
    cairo_tag_begin(cr.get(), "Document", "");
    for (const auto& block : blocks) {
      if (block.kind == "table") {
        if (auto placed = flow.table(block.rows); !placed) return placed;
        continue;
      }
      if (block.kind == "image") {
        if (auto placed = flow.image(block.path, block.text); !placed) return placed;
        continue;
      }
      BlockStyle style = style_of(block.kind);
      if (block.kind == "li") {
        style.prefix = list_mark(block);
        style.indent = kIndentStep * block.depth;
      }
      if (style.blank_before) flow.blank_line();
      if (auto placed = flow.paragraph(style, styled_text(style.prefix, block)); !placed) return placed;
      if (style.blank_after) flow.blank_line();
    }
    flow.finish();
    cairo_tag_end(cr.get(), "Document");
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
