// The searchable text of a file: what each kind holds as text (a PDF's pages,
// the XML of Word, Excel, PowerPoint and OpenDocument files without its tags,
// plain text, the descriptive tags of a TIFF image), read piece by piece,
// folded into one line and cut at a cap, so that a file of any size costs at
// most the cap in memory.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace pellum {

inline constexpr std::size_t kFileTextCap = std::size_t{1} << 20;  // bytes of text kept from one file

enum class TextKind { None, Plain, Pdf, Word, Excel, PowerPoint, OpenDocument, Tiff };

// By the name's extension, case aside; None for kinds that hold no text we read.
[[nodiscard]] TextKind text_kind_of(std::string_view file_name);

// Collects text: whitespace runs become one space (none between two CJK
// characters, where a line break only wraps a line), control characters are
// dropped, ill-formed UTF-8 becomes U+FFFD; it stops at `cap` bytes, never
// inside a character.
class TextCollector {
 public:
  explicit TextCollector(std::size_t cap) : cap_(cap) {}
  // False once the cap is reached.
  bool add(std::string_view bytes);
  [[nodiscard]] bool full() const { return full_; }
  [[nodiscard]] std::string take();

 private:
  void put(char32_t c);
  std::size_t cap_;
  std::string text_;
  std::string pending_;  // an incomplete UTF-8 sequence from the end of the last piece
  bool space_ = false;   // whitespace seen since the last character kept
  char32_t last_ = 0;
  bool full_ = false;
};

// Strips XML tags from text given in pieces, decoding the five entities and
// character references. The end of a paragraph, a row, a cell, a line break
// or a tab gives a space. With `attributes`, attribute values are text too
// (OME-XML keeps names and descriptions there).
class XmlText {
 public:
  XmlText(TextCollector& out, bool attributes) : out_(out), attributes_(attributes) {}
  bool feed(std::string_view xml);
  // In a worksheet: leaves out cells of type "s", whose value is an index.
  void skip_shared_indexes() { skip_shared_ = true; }

 private:
  void end_tag();
  bool skip_shared_ = false;
  bool skipping_ = false;
  TextCollector& out_;
  bool attributes_;
  enum class Where { Text, Tag, Entity } where_ = Where::Text;
  std::string tag_;
  std::string entity_;
};

// The text of the file at `path`, of kind `kind`, at most `cap` bytes.
[[nodiscard]] Result<std::string> file_text(const std::filesystem::path& path, TextKind kind,
                                            std::size_t cap = kFileTextCap);

// `text` folded as TextCollector folds it, without a cap.
[[nodiscard]] std::string folded_text(std::string_view text);

}  // namespace pellum
