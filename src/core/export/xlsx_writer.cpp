/*
 * Checks a JSON list of sheets and turns it into a workbook file in two separate steps. The check
 * walks sheets, columns, rows and cells, stops at the first problem, and builds its message from
 * the inside out, each level adding its position. The writing step does not repeat the check, so
 * callers must run it first on the same value. It lets the separately loaded module build the file
 * in a scratch folder, reads the result into memory, and only then opens a replacement for the
 * target, so a failed build leaves the target alone.
 */
#include "core/export/xlsx_writer.h"

#include <glib.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>

#include "core/base/c_owner.h"
#include "core/base/os_error.h"
#include "core/base/replacement_file.h"
#include "core/export/xlsx_cells.h"
#include "core/export/xlsx_module.h"

namespace pellum {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kFailurePrefix = "写入 Excel 失败：";
// Excel's own limits: 1,048,576 rows (one is the header), 16,384 columns, 255
// characters of column width, 32,767 characters in a cell.
constexpr std::size_t kMaxRows = 1048575;
constexpr std::size_t kMaxColumns = 16384;
constexpr double kMaxWidth = 255;

using GCharOwner = COwner<char, g_free>;

// Passing the length makes GLib refuse embedded NUL bytes too, so the later C string calls on a
// sheet name see all of it.
bool is_valid_utf8(const std::string& text) {
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

// A null passes for every column type, so a row can leave a gap anywhere.
Result<void> check_cell(const Json& value, CellType type) {
  if (value.is_null()) return {};
  switch (type) {
    case CellType::Text:
      if (value.is_string() ? !is_valid_utf8(value.get_ref<const std::string&>()) : !value.is_number())
        return fail(FailureKind::invalid, "a text cell takes a text or a number");
      // The size is in bytes. UTF-8 needs at most 4 for a character, so 32767 * 4 = 131068 never
      // refuses a text within the limit.
      if (value.is_string() && value.get_ref<const std::string&>().size() > 32767 * 4)
        return fail(FailureKind::invalid, "a text cell holds at most 32767 characters");
      return {};
    case CellType::Number:
      if (!value.is_number() || !std::isfinite(value.get<double>()))
        return fail(FailureKind::invalid, "a number cell takes a finite number");
      return {};
    case CellType::Date:
      if (!value.is_string() || !parse_xlsx_date(value.get_ref<const std::string&>()))
        return fail(FailureKind::invalid, "a date cell takes a date text YYYY-MM-DD or YYYY-MM-DD HH:MM[:SS]");
      return {};
  }
  return {};
}

// `names` is shared by all sheets of one check and gains this sheet's folded name. Columns are
// checked before rows because the cell checks rely on them.
Result<void> check_sheet(const Json& sheet, std::set<std::string>& names) {
  if (!sheet.is_object()) return fail(FailureKind::invalid, "expected an object with name, columns and rows");
  const auto name = sheet.find("name");
  if (name == sheet.end() || !name->is_string()) return fail(FailureKind::invalid, "needs the text name");
  const std::string& text = name->get_ref<const std::string&>();
  // The reader's rules for a sheet name: 1 to 31 characters, none of []:*?/\,
  // no apostrophe at either end, unique without regard to case.
  const glong length = is_valid_utf8(text) ? g_utf8_strlen(text.c_str(), static_cast<gssize>(text.size())) : -1;
  // Invalid UTF-8 arrives as length -1 and fails the first test together with the empty name,
  // which also keeps front() and back() off an empty string. Length counts characters, so 31
  // Chinese ones (93 bytes) pass.
  if (length < 1 || length > 31 || text.find_first_of("[]:*?/\\") != std::string::npos || text.front() == '\'' ||
      text.back() == '\'')
    return fail(FailureKind::invalid,
                "the name must be 1 to 31 characters without [ ] : * ? / \\ or an apostrophe at "
                "either end");
  // Case folding makes "Data" and "DATA" the same entry, so the second insert fails.
  GCharOwner folded(g_utf8_casefold(text.c_str(), static_cast<gssize>(text.size())));
  if (!names.insert(folded.get()).second) return fail(FailureKind::invalid, "the name is already another sheet's");

  const auto columns = sheet.find("columns");
  if (columns == sheet.end() || !columns->is_array() || columns->empty() || columns->size() > kMaxColumns)
    return fail(FailureKind::invalid, "needs a list of 1 to 16384 columns");
  for (std::size_t c = 0; c < columns->size(); ++c) {
    const Json& column = (*columns)[c];
    const std::string where = "column " + std::to_string(c + 1) + ": ";
    if (!column.is_object()) return fail(FailureKind::invalid, where + "expected an object with a header");
    const auto header = column.find("header");
    if (header == column.end() || !header->is_string() || !is_valid_utf8(header->get_ref<const std::string&>()))
      return fail(FailureKind::invalid, where + "needs the text header");
    if (const auto width = column.find("width"); width != column.end() && !width->is_null()) {
      // Written as a negated range so that a NaN, for which both comparisons are false, is refused
      // as well.
      if (!width->is_number() || !(width->get<double>() >= 0 && width->get<double>() <= kMaxWidth))
        return fail(FailureKind::invalid, where + "width must be a number from 0 to 255");
    }
    if (const auto type = column.find("type"); type != column.end() && !type->is_null()) {
      if (*type != "text" && *type != "number" && *type != "date")
        return fail(FailureKind::invalid, where + "type must be text, number or date");
    }
  }

  const auto rows = sheet.find("rows");
  if (rows == sheet.end() || !rows->is_array() || rows->size() > kMaxRows)
    return fail(FailureKind::invalid, "needs a list of at most 1048575 rows");
  for (std::size_t r = 0; r < rows->size(); ++r) {
    const Json& row = (*rows)[r];
    const std::string where = "row " + std::to_string(r + 1);
    if (!row.is_array()) return fail(FailureKind::invalid, where + ": expected a list of values");
    // Shorter rows are fine. Refusing longer ones keeps the column lookup below within range.
    if (row.size() > columns->size()) return fail(FailureKind::invalid, where + ": more values than columns");
    for (std::size_t c = 0; c < row.size(); ++c) {
      // type_of takes every type other than text and number for a date, so it depends on the
      // column loop having refused unknown names. Positions count from 1 and leave out the header:
      // the first entry of `rows` is row 1.
      if (auto checked = check_cell(row[c], type_of((*columns)[c])); !checked)
        return fail(FailureKind::invalid, where + ", column " + std::to_string(c + 1) + ": " + checked.error().text);
    }
  }
  return {};
}

// libxlsxwriter writes only to a named file; the workbook is made in a private
// folder and then copied over the target in one replace.
class ScratchFolder {
 public:
  ScratchFolder() {
    // g_mkdtemp replaces the X's in place, hence a writable string. On failure `path_` stays
    // empty, which is how the caller recognises it.
    std::string pattern = (fs::path(g_get_tmp_dir()) / "pellum-xlsx-XXXXXX").string();
    if (char* made = g_mkdtemp(pattern.data())) path_ = made;
  }
  ~ScratchFolder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace

Result<void> check_xlsx_sheets(const Json& sheets) {
  if (!sheets.is_array() || sheets.empty()) return fail(FailureKind::invalid, "expected a list of at least one sheet");
  std::set<std::string> names;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    // A finished message reads, for example, "sheet 2: row 5, column 3: a number cell takes a
    // finite number".
    if (auto checked = check_sheet(sheets[i], names); !checked)
      return fail(FailureKind::invalid, "sheet " + std::to_string(i + 1) + ": " + checked.error().text);
  }
  return {};
}

Result<void> write_xlsx_workbook(const Json& sheets, const fs::path& target) {
  // Lives until the function returns, so the folder outlasts the read back and is removed on every
  // path out.
  ScratchFolder scratch;
  if (scratch.path().empty()) return fail(os_failure(errno, std::string(kFailurePrefix)));
  const fs::path made = scratch.path() / "book.xlsx";
  const auto& module = xlsx_module();
  if (!module) return fail(std::string(kFailurePrefix), module.error());
  if (auto written = (*module)->write(sheets, made.c_str(), scratch.path().c_str()); !written) return written;
  std::ifstream in(made, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that could not be opened sets failbit without eofbit and ends here, before the target
  // is touched.
  if (!in.good() && !in.eof()) return fail(std::string(kFailurePrefix) + "the workbook could not be read back");
  auto file = ReplacementFile::create(target);
  if (!file) return fail(os_failure(file.error(), std::string(kFailurePrefix)));
  if (auto written = file->write(bytes); !written)
    return fail(os_failure(written.error(), std::string(kFailurePrefix)));
  if (auto committed = file->commit(); !committed)
    return fail(os_failure(committed.error(), std::string(kFailurePrefix)));
  return {};
}

}  // namespace pellum
