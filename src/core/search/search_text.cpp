/*
 * Turns a file into one line of folded UTF-8 text. file_text picks a reader by kind: plain files
 * go straight into a TextCollector, PDF and TIFF text arrives through the text module's callback,
 * and zipped documents pass each wanted XML entry through an XmlText that feeds the collector. The
 * collector holds the cap, and its full state travels back as false from add and feed, which ends
 * the reading. Both classes keep state between calls, so pieces must arrive in order, and take
 * comes last because it moves the text out.
 */
#include "core/search/search_text.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <vector>

#include "core/base/c_owner.h"
#include "core/base/utf8_text.h"
#include "core/export/zip_module.h"
#include "core/search/text_module.h"

namespace pellum {
namespace fs = std::filesystem;
namespace {

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  // The lambda takes unsigned char because tolower is undefined for negative values, which bytes
  // above 0x7F can be as plain char.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Decides only whether put may drop a gap. The ranges take in CJK punctuation such as U+3002 and
// fullwidth forms such as U+FF0C, so a line wrapped after a comma also closes up.
bool is_cjk(char32_t c) {
  return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x3FFFF);
}

bool is_space(char32_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == 0x85 || c == 0xA0 ||
         c == 0x3000 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029;
}

// Overlaps is_space: tab, line breaks and U+0085 satisfy both, so put must let whitespace win or
// words on neighbouring lines would run together.
bool is_dropped(char32_t c) { return c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == 0xFEFF; }

constexpr std::size_t kReadPiece = 64 * 1024;

Result<std::string> plain_text(const fs::path& path, std::size_t cap) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(FailureKind::not_found, "无法读取文件：" + path.string());
  TextCollector out(cap);
  std::vector<char> buffer(kReadPiece);
  while (in && !out.full()) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last read usually comes up short and sets the stream's fail state, yet its bytes still
    // count, so gcount decides and not the stream.
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) break;
    out.add(std::string_view(buffer.data(), got));
  }
  return out.take();
}

struct ModuleReading {
  TextCollector* out;
};

bool module_sink(void* context, const char* text, std::size_t length) {
  auto* reading = static_cast<ModuleReading*>(context);
  return reading->out->add(std::string_view(text, length));
}

Result<std::string> module_text(const fs::path& path, TextKind kind, std::size_t cap) {
  const auto& module = text_module();
  if (!module) return fail(module.error());
  TextCollector out(cap);
  ModuleReading reading{&out};
  std::array<char, 512> error{};
  const auto read = kind == TextKind::Pdf ? (*module)->pdf_text : (*module)->tiff_tags;
  if (read(path.c_str(), module_sink, &reading, error.data(), error.size()) != 0)
    return fail(FailureKind::invalid, std::string("无法读取文件内容：") + error.data());
  return out.take();
}

// The entries of an Office or OpenDocument file whose XML holds its text, in
// the order they are read.
bool wanted_entry(TextKind kind, std::string_view name) {
  // substr clips to the name's length, so a name shorter than the prefix simply compares unequal.
  const auto starts = [&](std::string_view s) { return name.substr(0, s.size()) == s; };
  const auto ends = [&](std::string_view s) {
    return name.size() >= s.size() && name.substr(name.size() - s.size()) == s;
  };
  switch (kind) {
    case TextKind::Word:
      return ends(".xml") && (name == "word/document.xml" || name == "word/footnotes.xml" ||
                              name == "word/endnotes.xml" || starts("word/header") || starts("word/footer"));
    case TextKind::Excel: return ends(".xml") && (name == "xl/sharedStrings.xml" || starts("xl/worksheets/sheet"));
    case TextKind::PowerPoint:
      return ends(".xml") && (starts("ppt/slides/slide") || starts("ppt/notesSlides/notesSlide"));
    case TextKind::OpenDocument: return name == "content.xml";
    default: return false;
  }
}

Result<std::string> zipped_xml_text(const fs::path& path, TextKind kind, std::size_t cap) {
  const auto& module = zip_module();
  if (!module) return fail(module.error());
  const ZipModule& z = **module;
  int code = 0;
  zip_t* archive = z.open(path.c_str(), ZIP_RDONLY, &code);
  if (archive == nullptr) return fail(FailureKind::invalid, "无法打开压缩的文档：" + path.string());
  TextCollector out(cap);
  const zip_int64_t count = z.get_num_entries(archive, 0);
  std::vector<char> buffer(kReadPiece);
  // Entries are taken in the archive's own order, which need not be the order of pages or slides.
  for (zip_int64_t i = 0; i < count && !out.full(); ++i) {
    zip_stat_t st;
    z.stat_init(&st);
    if (z.stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) != 0 || st.name == nullptr) continue;
    if (!wanted_entry(kind, st.name)) continue;
    zip_file_t* entry = z.fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    if (entry == nullptr) continue;
    // A sheet's cells of type "s" hold the index of a shared string, not text.
    XmlText xml(out, false);
    if (kind == TextKind::Excel && std::string_view(st.name) != "xl/sharedStrings.xml") xml.skip_shared_indexes();
    for (;;) {
      const zip_int64_t got = z.fread(entry, buffer.data(), buffer.size());
      if (got <= 0) break;
      if (!xml.feed(std::string_view(buffer.data(), static_cast<std::size_t>(got)))) break;
    }
    z.fclose(entry);
    // Keeps the last word of one entry apart from the first of the next. The collector is shared
    // by all entries, while each has its own XmlText, so an unfinished tag cannot leak onward.
    out.add(" ");
  }
  z.discard(archive);
  return out.take();
}

}  // namespace

TextKind text_kind_of(std::string_view file_name) {
  // Only the last dot counts: "scan.v2.PDF" gives "pdf", and a name ending in a dot gives an empty
  // extension and so None.
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return TextKind::None;
  const std::string ext = lower_ascii(file_name.substr(dot + 1));
  if (ext == "txt" || ext == "csv" || ext == "tsv" || ext == "md" || ext == "markdown" || ext == "json" || ext == "log")
    return TextKind::Plain;
  if (ext == "pdf") return TextKind::Pdf;
  if (ext == "docx" || ext == "docm") return TextKind::Word;
  if (ext == "xlsx" || ext == "xlsm") return TextKind::Excel;
  if (ext == "pptx" || ext == "pptm") return TextKind::PowerPoint;
  if (ext == "odt" || ext == "ods" || ext == "odp") return TextKind::OpenDocument;
  if (ext == "tif" || ext == "tiff") return TextKind::Tiff;
  return TextKind::None;
}

void TextCollector::put(char32_t c) {
  if (full_) return;
  if (is_dropped(c) && !is_space(c)) return;
  if (is_space(c)) {
    // Whitespace is only remembered here and written before the next kept character, so the text
    // never starts or ends with a space.
    space_ = !text_.empty();
    return;
  }
  const bool gap = space_ && !(is_cjk(last_) && is_cjk(c));
  space_ = false;
  const std::size_t width = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  // The gap and the character are measured together before either is written. With a cap of 4 and
  // "ab" held, a space and a two-byte character need 5, so the text stays "ab" and the collector
  // is full for good.
  if (text_.size() + width + (gap ? 1 : 0) > cap_) {
    full_ = true;
    return;
  }
  if (gap) text_.push_back(' ');
  if (c < 0x80) text_.push_back(static_cast<char>(c));
  else append_utf8(text_, c);
  last_ = c;
}

bool TextCollector::add(std::string_view bytes) {
  // Declared outside the block because bytes may view it for the rest of the call.
  std::string joined;
  if (!pending_.empty()) {
    joined = pending_;
    joined.append(bytes);
    pending_.clear();
    bytes = joined;
  }
  while (!bytes.empty() && !full_) {
    const auto lead = static_cast<unsigned char>(bytes[0]);
    if (lead >= 0x20 && lead < 0x7F) {
      put(lead);
      bytes.remove_prefix(1);
      continue;
    }
    const auto ch = next_utf8_char(bytes);
    // A sequence cut at the end of a piece waits for the next one.
    if (!ch.well_formed && ch.length == bytes.size() && bytes.size() < 4 &&
        static_cast<unsigned char>(bytes[0]) >= 0xC2) {
      // For example, E4 BD at the end of a piece is held back; when the next piece starts with A0,
      // the joined E4 BD A0 is read as one character, U+4F60.
      pending_.assign(bytes);
      break;
    }
    put(ch.code_point);
    bytes.remove_prefix(ch.length);
  }
  return !full_;
}

std::string TextCollector::take() {
  // No further piece can complete a held sequence now, so it becomes a single replacement
  // character.
  if (!pending_.empty()) {
    put(kReplacementCharacter);
    pending_.clear();
  }
  return std::move(text_);
}

namespace {

bool gives_space(std::string_view local) {
  static constexpr std::string_view kNames[] = {"p",  "h",  "si", "row", "c", "v",          "tr",         "td",
                                                "tc", "li", "br", "tab", "s", "line-break", "table-cell", "title"};
  return std::find(std::begin(kNames), std::end(kNames), local) != std::end(kNames);
}

void append_reference(std::string& out, std::string_view entity) {
  if (entity == "amp") out += '&';
  else if (entity == "lt") out += '<';
  else if (entity == "gt") out += '>';
  else if (entity == "quot") out += '"';
  else if (entity == "apos") out += '\'';
  else if (!entity.empty() && entity[0] == '#') {
    unsigned long value = 0;
    const bool hex = entity.size() > 1 && (entity[1] == 'x' || entity[1] == 'X');
    const std::string digits(entity.substr(hex ? 2 : 1));
    char* end = nullptr;
    value = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
    // The whole of digits must parse: "#x4E2D" gives U+4E2D, while "#12z" stops at the z and adds
    // nothing.
    if (!digits.empty() && end != nullptr && *end == '\0' && value > 0 && value <= 0x10FFFF)
      append_utf8(out, static_cast<char32_t>(value));
  }
}

std::string decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&') {
      const auto semi = text.find(';', i);
      // An ampersand with no semicolon within 12 characters is kept as plain text, so "A & B"
      // survives. A short but unknown entity disappears.
      if (semi != std::string_view::npos && semi - i <= 12) {
        append_reference(out, text.substr(i + 1, semi - i - 1));
        i = semi;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace

// Acts on the complete tag gathered by feed, without its angle brackets. Prefixes are cut off, so
// "/w:p" is judged as "p". Declarations and processing instructions return early, which keeps
// their quoted values out of the text.
void XmlText::end_tag() {
  std::string_view tag = tag_;
  if (tag.empty() || tag[0] == '?' || tag[0] == '!') return;
  const bool closing = tag[0] == '/';
  const bool self_closing = tag.back() == '/';
  std::string_view name = closing ? tag.substr(1) : tag;
  name = name.substr(0, name.find_first_of(" \t\r\n/"));
  const auto colon = name.find(':');
  const std::string_view local = colon == std::string_view::npos ? name : name.substr(colon + 1);
  if (skip_shared_ && local == "c") {
    // A cell opened as c r="A1" t="s" silences its content until the closing c, so a value of 5
    // there is not indexed as the number 5. A self-closing cell has no content and leaves the flag
    // alone.
    if (closing) skipping_ = false;
    else if (!self_closing) skipping_ = tag.find(" t=\"s\"") != std::string_view::npos;
  }
  // Text run tags such as w:t are not in the list, so a word split over two runs, "Sea" and "rch",
  // still comes out as "Search".
  if ((closing || self_closing) && gives_space(local)) out_.add(" ");
  if (attributes_ && !closing) {
    // Each quoted value, decoded.
    for (std::size_t i = 0; i < tag.size(); ++i) {
      const char quote = tag[i];
      if (quote != '"' && quote != '\'') continue;
      const auto end = tag.find(quote, i + 1);
      if (end == std::string_view::npos) break;
      out_.add(" ");
      out_.add(decoded(tag.substr(i + 1, end - i - 1)));
      out_.add(" ");
      // Jumps to the closing quote, which would otherwise be taken as the start of another value.
      i = end;
    }
  }
}

// A state machine over single characters. where_, tag_ and entity_ outlast the call, so a tag or
// reference cut between two pieces carries on in the next one.
bool XmlText::feed(std::string_view xml) {
  std::string text;
  const auto flush = [&] {
    if (!text.empty() && !skipping_) out_.add(text);
    text.clear();
  };
  for (const char c : xml) {
    switch (where_) {
      case Where::Text:
        if (c == '<') {
          // Must run before end_tag can change skipping_, so that text is judged by the cell it
          // stood in.
          flush();
          where_ = Where::Tag;
          tag_.clear();
        } else if (c == '&') {
          // The text so far is not flushed, so the decoded character lands between its neighbours:
          // R, an amp reference and D give "R&D".
          where_ = Where::Entity;
          entity_.clear();
        } else {
          text += c;
        }
        break;
      case Where::Entity:
        if (c == ';' || entity_.size() > 12) {
          append_reference(text, entity_);
          where_ = Where::Text;
        } else {
          entity_ += c;
        }
        break;
      case Where::Tag:
        if (c == '>') {
          end_tag();
          where_ = Where::Text;
        } else if (tag_.size() < 64 * 1024) {
          tag_ += c;
        }
        break;
    }
    if (out_.full()) return false;
  }
  flush();
  return !out_.full();
}

Result<std::string> file_text(const fs::path& path, TextKind kind, std::size_t cap) {
  switch (kind) {
    case TextKind::Plain: return plain_text(path, cap);
    case TextKind::Pdf:
    case TextKind::Tiff: {
      auto text = module_text(path, kind, cap);
      // A TIFF's tags go through a second collector, since the first pass leaves the markup in
      // place.
      if (!text || kind != TextKind::Tiff) return text;
      // OME-XML in the description: its tags go, its values stay.
      TextCollector out(cap);
      XmlText xml(out, true);
      xml.feed(*text);
      return out.take();
    }
    case TextKind::Word:
    case TextKind::Excel:
    case TextKind::PowerPoint:
    case TextKind::OpenDocument: return zipped_xml_text(path, kind, cap);
    case TextKind::None: break;
  }
  // A kind without text is a success with an empty string, not a failure.
  return std::string();
}

std::string folded_text(std::string_view text) {
  // The largest size_t serves as a cap no real text reaches.
  TextCollector out(static_cast<std::size_t>(-1));
  out.add(text);
  return out.take();
}

}  // namespace pellum
