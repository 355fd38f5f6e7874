// The project report as a PDF: a flat list of typed text blocks laid out on A4
// pages in one Chinese font (Pango on a cairo PDF surface).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/export/font_search.h"

namespace pellum {

inline constexpr std::string_view kPdfRecordTitle = "Pellum Lab 实验记录";

// One element of the `blocks` argument. `kind` selects the style ("h1", "h2",
// "meta", "sub", "li", "foot"; anything else is a plain paragraph); `text` is
// plain text, never markup.
struct PdfBlock {
  std::string kind;
  std::string text;
};

// Checks the shape of a block list: an array of objects, each with a text `t`
// and a text `text` (other members ignored). The failure is the reason only;
// the dispatcher wraps it into the argument failure.
[[nodiscard]] Result<void> check_block_list(const Json& value);

// The blocks of a list that passed check_block_list.
[[nodiscard]] std::vector<PdfBlock> blocks_from_json(const Json& value);

// Loads the font, lays the blocks out and writes the PDF to `target`, which is
// replaced only when the whole document has been written. Failure texts:
// "字体解析失败：…" (the bytes are not a usable scalable font) and
// "写入 PDF 失败：…" (the file could not be created, laid out or written).
[[nodiscard]] Result<void> write_pdf_record(const std::vector<PdfBlock>& blocks, const FontFile& font,
                                            const std::filesystem::path& target);

}  // namespace pellum
