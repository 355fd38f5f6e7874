// Office Open XML workbooks (.xlsx) from a plain description of their sheets,
// written with libxlsxwriter: typed cells, column widths and a frozen bold
// header row. The shape is the `sheets` argument of the `write_xlsx` command:
//
//   [{ "name": "Experiments",
//      "columns": [{ "header": "Title", "width": 30, "type": "text" }, ...],
//      "rows": [["Western Blot", 6, "2026-11-13"], ...] }, ...]
//
// `width` is in characters (optional, the reader's default when left out);
// `type` is "text", "number" or "date" (optional, "text" by default). A row
// holds at most one value per column; null or a missing value is an empty
// cell. A "text" cell takes a string or a number (written as its text) and is
// never read as a formula; a "number" cell takes a finite number; a "date"
// cell takes "YYYY-MM-DD" or "YYYY-MM-DD HH:MM[:SS]" (local time as the page
// shows it) and is stored as a spreadsheet date, shown as that same text.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/base/result.h"

namespace pellum {

// Checks the shape above; the failure is the reason only (the dispatcher wraps
// it into the argument failure), naming the sheet, row and column at fault.
[[nodiscard]] Result<void> check_xlsx_sheets(const Json& sheets);

// Writes the sheets (which passed check_xlsx_sheets) as a workbook to `target`,
// replaced only once the whole workbook is written. Failure: "写入 Excel 失败：…".
[[nodiscard]] Result<void> write_xlsx_workbook(const Json& sheets, const std::filesystem::path& target);

}  // namespace pellum
