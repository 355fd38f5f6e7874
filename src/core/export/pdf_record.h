// The project report as a PDF: a flat list of typed blocks laid out on A4 pages
// in one Chinese font, with the system's fonts as fallback for the symbols and
// emoji it lacks (Pango on a cairo PDF surface), and the page number at the
// foot of every page.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/export/font_search.h"

namespace pellum {

inline constexpr std::string_view kPdfRecordTitle = "Pellum Lab 实验记录";

// A stretch of a paragraph's text with its own look. `link` is an http, https
// or mailto address the stretch points to (clickable in the PDF); other
// addresses are printed without a link.
struct PdfRun {
  std::string text;
  bool bold = false;
  bool italic = false;
  bool code = false;
  std::string link = {};
};

// One element of the `blocks` argument. `kind` selects the style ("h1", "h2",
// "h3", "meta", "sub", "li", "foot", "table", "image", "quote", "code"; anything
// else is a plain paragraph); `text` is plain text, never markup.
//   `runs`    (optional, any text kind): the text in stretches, printed instead of `text`
//   `depth`   (li): nesting from 0, each level indented
//   `checked` (li): a task list item, ticked or not
//   `mark`    (li): the item's own mark instead of the dot ("3. " in a numbered list)
//   `rows`    (table): rows of cell texts, the first row the header
//   `path`    (image): an absolute path of an image file; `text` is its caption
struct PdfBlock {
  std::string kind;
  std::string text;
  std::vector<PdfRun> runs = {};
  int depth = 0;
  std::optional<bool> checked = std::nullopt;
  std::vector<std::vector<std::string>> rows = {};
  std::string path = {};
  std::string mark = {};
};

// Checks the shape of a block list: an array of objects, each with a text `t`
// and a text `text`, and the optional members above of their types (others
// ignored). The failure is the reason only; the dispatcher wraps it into the
// argument failure.
[[nodiscard]] Result<void> check_block_list(const Json& value);

// The blocks of a list that passed check_block_list.
[[nodiscard]] std::vector<PdfBlock> blocks_from_json(const Json& value);

// Loads the font, lays the blocks out and writes the PDF to `target`, which is
// replaced only when the whole document has been written. Failure texts:
// "字体解析失败：…" (the bytes are not a usable scalable font) and
// "写入 PDF 失败：…" (the file could not be created, laid out or written).
// `title` is the document's title (PDF metadata); empty: kPdfRecordTitle. An
// image that cannot be read is printed as its caption with the reason.
[[nodiscard]] Result<void> write_pdf_record(const std::vector<PdfBlock>& blocks, const FontFile& font,
                                            const std::filesystem::path& target, std::string_view title = {});

}  // namespace pellum
