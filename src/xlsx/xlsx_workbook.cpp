// The workbook module: the only part linked against libxlsxwriter (which
// links libcrypto and minizip), opened by the core on the first workbook
// (core/export/xlsx_module.h). It fills and writes a workbook from sheets
// that core/export/xlsx_writer.cpp has already checked.
#include <xlsxwriter.h>

#include <cmath>
#include <cstdio>
#include <optional>

#include "core/base/c_owner.h"
#include "core/export/xlsx_cells.h"
#include "core/export/xlsx_module.h"

namespace pellum {
namespace {

constexpr std::string_view kFailurePrefix = "写入 Excel 失败：";

// Closing is what writes the file; an owner that closes is for the way out of
// a failure, where the half-made file is thrown away with the folder.
void close_quietly(lxw_workbook* book) { static_cast<void>(workbook_close(book)); }
using Workbook = COwner<lxw_workbook, close_quietly>;

// Integers keep every digit. Other numbers get at most 15 significant digits, which hides binary
// rounding: 0.1 + 0.2 gives "0.3". The longest such text, with sign and exponent, fits the 32
// bytes.
std::string number_text(const Json& value) {
  if (value.is_number_integer()) return value.dump();
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.15g", value.get<double>());
  return buffer;
}

Result<void> library_failure(lxw_error error) { return fail(std::string(kFailurePrefix) + lxw_strerror(error)); }

// Relies on checked sheets: a missing key or a wrong type would throw out of at or get_ref, and no
// row may be longer than the column list. The formats belong to the workbook and are released with
// it.
Result<void> fill_workbook(lxw_workbook* book, const Json& sheets) {
  lxw_format* header = workbook_add_format(book);
  format_set_bold(header);
  format_set_text_wrap(header);
  format_set_align(header, LXW_ALIGN_VERTICAL_TOP);
  lxw_format* date = workbook_add_format(book);
  format_set_num_format(date, "yyyy-mm-dd");
  lxw_format* date_time = workbook_add_format(book);
  format_set_num_format(date_time, "yyyy-mm-dd hh:mm:ss");
  lxw_format* text = workbook_add_format(book);
  format_set_text_wrap(text);
  format_set_align(text, LXW_ALIGN_VERTICAL_TOP);

  for (const Json& sheet : sheets) {
    lxw_worksheet* page = workbook_add_worksheet(book, sheet.at("name").get_ref<const std::string&>().c_str());
    if (!page) return fail(std::string(kFailurePrefix) + "the sheet could not be added");
    const Json& columns = sheet.at("columns");
    std::vector<CellType> types;
    for (std::size_t c = 0; c < columns.size(); ++c) {
      const Json& column = columns[c];
      types.push_back(type_of(column));
      const auto col = static_cast<lxw_col_t>(c);
      // Without a numeric width the column keeps the library's default.
      if (const auto width = column.find("width"); width != column.end() && width->is_number()) {
        if (lxw_error error = worksheet_set_column(page, col, col, width->get<double>(), nullptr))
          return library_failure(error);
      }
      if (lxw_error error =
              worksheet_write_string(page, 0, col, column.at("header").get_ref<const std::string&>().c_str(), header))
        return library_failure(error);
    }
    worksheet_freeze_panes(page, 1, 0);
    const Json& rows = sheet.at("rows");
    for (std::size_t r = 0; r < rows.size(); ++r) {
      // Sheet row 0 holds the headers, so rows[0] lands on row 1, which Excel shows as row 2.
      const auto row = static_cast<lxw_row_t>(r + 1);
      for (std::size_t c = 0; c < rows[r].size(); ++c) {
        const Json& value = rows[r][c];
        const auto col = static_cast<lxw_col_t>(c);
        lxw_error error = LXW_NO_ERROR;
        // A null leaves its cell unwritten; later values keep their places because the column
        // comes from c.
        if (value.is_null()) continue;
        switch (types[c]) {
          case CellType::Text: {
            // A number in a text column is written as a string, so 42 becomes "42".
            const std::string content = value.is_string() ? value.get<std::string>() : number_text(value);
            if (!content.empty()) error = worksheet_write_string(page, row, col, content.c_str(), text);
            break;
          }
          case CellType::Number: error = worksheet_write_number(page, row, col, value.get<double>(), nullptr); break;
          case CellType::Date: {
            const std::string& when_text = value.get_ref<const std::string&>();
            // The text must be one that parse_xlsx_date accepts, as the result is dereferenced
            // directly.
            const XlsxDate day = *parse_xlsx_date(when_text);
            lxw_datetime when{day.year, day.month, day.day, day.hour, day.min, day.sec};
            // The length picks the format: "2024-03-05" has 10 characters and shows as a date,
            // while "2024-03-05 14:30:00" has 19 and shows the time as well.
            error = worksheet_write_datetime(page, row, col, &when, when_text.size() > 10 ? date_time : date);
            break;
          }
        }
        if (error != LXW_NO_ERROR) return library_failure(error);
      }
    }
  }
  return {};
}

Result<void> write(const Json& sheets, const char* made, const char* tmpdir) {
  lxw_workbook_options options{};
  options.constant_memory = LXW_FALSE;
  // The options hold only a pointer into this copy, so it is declared before the workbook and
  // outlives it.
  std::string folder = tmpdir;
  options.tmpdir = folder.data();
  Workbook book(workbook_new_opt(made, &options));
  if (!book) return fail(std::string(kFailurePrefix) + "the workbook could not be started");
  // On a failure the owner closes the book on return, and the first error is the one reported.
  if (auto filled = fill_workbook(book.get(), sheets); !filled) return filled;
  // workbook_close frees the book even when it fails, so the owner has to let go first or the book
  // would be closed twice. The file is written here, so this result decides success.
  lxw_workbook* raw = book.release();
  if (lxw_error error = workbook_close(raw)) return library_failure(error);
  return {};
}

constexpr XlsxModule kModule{sizeof(XlsxModule), kXlsxModuleVersion, &write};

}  // namespace
}  // namespace pellum

extern "C" __attribute__((visibility("default"))) const pellum::XlsxModule* pellum_xlsx_module() {
  return &pellum::kModule;
}
