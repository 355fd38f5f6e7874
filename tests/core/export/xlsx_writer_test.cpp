// Workbooks written by write_xlsx / export_xlsx, read back by gnumeric's
// ssconvert: the cells as text (CSV, one file per sheet) and as the reader's
// own document (its XML: value types, column widths, frozen header, bold).
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "core/export/export_commands.h"
#include "support/export_test_support.h"
#include "support/fake_host.h"
#include "support/temp_dir.h"

namespace pellum {
namespace {

namespace fs = std::filesystem;
using testing::FakeHost;
using testing::folder_entries;
using testing::read_all;
using testing::run_process;
using testing::run_task;
using testing::TempDir;

// Runs the two xlsx commands against a fake host and real temporary folders, then lets outside
// programs (ssconvert, gzip, unzip) judge the workbook that results. The sheets built here are the
// valid input shared by the tests, with the awkward values put in on purpose: a text starting with
// "=", nulls, 1e3, a row shorter than its columns and a column without a width. A workbook is read
// back either as one CSV string per sheet or as one XML string, which is first cut down to a
// single sheet and then searched by regular expression.
Json two_sheets() {
  return Json::parse(R"j([
    {"name": "实验", "columns": [
        {"header": "实验标题", "width": 30, "type": "text"},
        {"header": "样品数", "width": 8, "type": "number"},
        {"header": "浓度 (mg/mL)", "type": "number"},
        {"header": "实验日期", "width": 12, "type": "date"}],
     "rows": [["=HYPERLINK(\"http://x\")", 6, 0.25, "2026-11-13"],
              ["Western Blot, 第 3 次", null, 1e3, null],
              [42]]},
    {"name": "Files", "columns": [
        {"header": "Archived filename", "width": 40},
        {"header": "Size (bytes)", "width": 14, "type": "number"},
        {"header": "Imported at", "width": 20, "type": "date"}],
     "rows": [["WB_01.tif", 612000, "2026-11-13 09:05:30"]]}
  ])j");
}

// The sheets as CSV, in order.
std::vector<std::string> sheets_as_csv(const fs::path& book, const fs::path& dir) {
  // With -S ssconvert writes a file for each sheet and adds the sheet's number to the given name,
  // which gives sheet.csv.0, sheet.csv.1 and so on.
  const auto converted = run_process({"ssconvert", "-S", book.string(), (dir / "sheet.csv").string()});
  // ASSERT_* needs a function returning void, so a failed conversion is only recorded here; the
  // caller's check of the sheet count then stops the test.
  EXPECT_EQ(converted.status, 0) << converted.err;
  std::vector<std::string> sheets;
  // Stops at the first missing number, so sheets left in the same folder by an earlier conversion
  // would be picked up too.
  for (int i = 0; fs::exists(dir / ("sheet.csv." + std::to_string(i))); ++i)
    // The reader writes a day as 2026/11/13 whatever the cell's format says.
    sheets.push_back(std::regex_replace(read_all(dir / ("sheet.csv." + std::to_string(i))),
                                        std::regex("(\\d{4})/(\\d\\d)/(\\d\\d)"), "$1-$2-$3"));
  return sheets;
}

// The reader's own XML of the workbook.
std::string as_gnumeric_xml(const fs::path& book, const fs::path& dir) {
  // The .gnumeric suffix is what makes ssconvert choose its own format, a gzip-compressed XML;
  // gzip -dc then unpacks it to standard output.
  const fs::path out = dir / "book.gnumeric";
  const auto converted = run_process({"ssconvert", book.string(), out.string()});
  EXPECT_EQ(converted.status, 0) << converted.err;
  const auto unpacked = run_process({"gzip", "-dc", out.string()});
  EXPECT_EQ(unpacked.status, 0) << unpacked.err;
  return unpacked.out;
}

// The slice runs from the sheet's Name element to the next closing Sheet tag, so attributes
// written before the name are not in it. An unknown name fails the test and gives an empty string,
// for which value_type answers "none" and column_width 0.
std::string sheet_xml(const std::string& xml, const std::string& name) {
  const auto start = xml.find("<gnm:Name>" + name + "</gnm:Name>");
  EXPECT_NE(start, std::string::npos) << name;
  if (start == std::string::npos) return {};
  return xml.substr(start, xml.find("</gnm:Sheet>", start) - start);
}

// ValueType of a cell in the reader's XML: 40 a number, 60 a text.
std::string value_type(const std::string& sheet, int row, int col) {
  // Rows and columns count from 0 and the header is row 0, so the first data row is row 1. The
  // pattern relies on Row, Col and ValueType following each other in that order.
  std::smatch m;
  const std::regex cell("<gnm:Cell Row=\"" + std::to_string(row) + "\" Col=\"" + std::to_string(col) +
                        "\" ValueType=\"(\\d+)\"");
  return std::regex_search(sheet, m, cell) ? m[1].str() : "none";
}

// Matches only an entry that begins at this very column; without one the width is 0. The result is
// in the reader's own unit, not the width sent, so compare widths with each other only.
double column_width(const std::string& sheet, int col) {
  std::smatch m;
  const std::regex info("<gnm:ColInfo No=\"" + std::to_string(col) + "\" Unit=\"([0-9.]+)\"");
  return std::regex_search(sheet, m, info) ? std::stod(m[1].str()) : 0;
}

// The CSV proves the values; the XML proves what CSV cannot carry: cell types, number formats,
// widths, the frozen pane and bold.
TEST(WriteXlsx, CellsKeepTheirTypesWidthsAndAFrozenBoldHeader) {
  TempDir dir;
  const fs::path book = dir.path() / "记录.xlsx";
  FakeHost host;
  const auto reply = run_task(host, write_xlsx_command(), {{"path", book.string()}, {"sheets", two_sheets()}});
  ASSERT_TRUE(reply.has_value()) << reply.error().text;
  EXPECT_EQ(*reply, Json(book.string()));
  // write_xlsx takes its path from the arguments, so the user must not be asked for one.
  EXPECT_TRUE(host.save_requests.empty());

  const auto csv = sheets_as_csv(book, dir.path());
  // Fatal, because csv[0] and csv[1] are read next.
  ASSERT_EQ(csv.size(), 2u);
  // A formula-looking text stays that text; dates read as the dates sent.
  EXPECT_EQ(csv[0],
            "实验标题,样品数,\"浓度 (mg/mL)\",实验日期\n"
            "\"=HYPERLINK(\"\"http://x\"\")\",6,0.25,2026-11-13\n"
            "\"Western Blot, 第 3 次\",,1000,\n"
            "42,,,\n");
  EXPECT_EQ(csv[1],
            "\"Archived filename\",\"Size (bytes)\",\"Imported at\"\n"
            "WB_01.tif,612000,\"2026-11-13 09:05:30\"\n");

  const std::string xml = as_gnumeric_xml(book, dir.path());
  const std::string experiments = sheet_xml(xml, "实验");
  const std::string files = sheet_xml(xml, "Files");
  EXPECT_EQ(value_type(experiments, 1, 0), "60");  // the formula text is a text
  EXPECT_EQ(value_type(experiments, 1, 1), "40");
  EXPECT_EQ(value_type(experiments, 1, 3), "40");  // a date is a number with a date format
  EXPECT_EQ(value_type(experiments, 3, 0), "60");  // a number in a text column is a text
  EXPECT_EQ(value_type(files, 1, 1), "40");
  EXPECT_EQ(value_type(files, 1, 2), "40");
  // By value type alone the imported time looks like the file size, both 40; the number format is
  // what tells them apart.
  EXPECT_NE(files.find("yyyy-mm-dd hh:mm:ss"), std::string::npos);
  // The widths sent are 30 and 8, a ratio of 3.75; asking for more than 3 leaves room for the
  // reader's conversion.
  EXPECT_GT(column_width(experiments, 0), 3 * column_width(experiments, 1));
  EXPECT_GT(column_width(files, 0), column_width(files, 2));
  // Scrolling starts at A2, so exactly the first row stays in place and no column does.
  EXPECT_NE(experiments.find("FrozenTopLeft=\"A1\" UnfrozenTopLeft=\"A2\""), std::string::npos);
  EXPECT_NE(experiments.find("Bold=\"1\""), std::string::npos);
}

TEST(WriteXlsx, BadSheetsFailBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    std::string sheets;
    const char* reason;
  };
  // Each entry breaks one rule. The long name has 32 characters, one over the limit; Data and DATA
  // clash because case is ignored; 2026-02-30 has the right shape but is no day of the calendar.
  // Sheets, rows and columns are counted from 1 in the messages.
  const Case cases[] = {
      {"no sheets", "[]", "at least one sheet"},
      {"name too long", R"([{"name":"12345678901234567890123456789012","columns":[{"header":"a"}],"rows":[]}])",
       "1 to 31 characters"},
      {"name with a slash", R"([{"name":"a/b","columns":[{"header":"a"}],"rows":[]}])", "1 to 31 characters"},
      {"same name twice, other case",
       R"([{"name":"Data","columns":[{"header":"a"}],"rows":[]},{"name":"DATA","columns":[{"header":"a"}],"rows":[]}])",
       "sheet 2: the name is already"},
      {"unknown type", R"([{"name":"s","columns":[{"header":"a","type":"money"}],"rows":[]}])", "type must be"},
      {"text in a number column", R"([{"name":"s","columns":[{"header":"a","type":"number"}],"rows":[["6"]]}])",
       "row 1, column 1: a number cell"},
      {"a date that is no date", R"([{"name":"s","columns":[{"header":"a","type":"date"}],"rows":[["2026-02-30"]]}])",
       "a date cell"},
      {"more values than columns", R"([{"name":"s","columns":[{"header":"a"}],"rows":[["x","y"]]}])",
       "more values than columns"},
      {"width out of range", R"([{"name":"s","columns":[{"header":"a","width":300}],"rows":[]}])", "width must be"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // A file already at the target shows up a write that starts before the checks are done: its
    // content must still be "old" afterwards.
    dir.write("old.xlsx", "old");
    FakeHost host;
    const auto reply = run_task(host, write_xlsx_command(),
                                {{"path", (dir.path() / "old.xlsx").string()}, {"sheets", Json::parse(c.sheets)}});
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().kind, FailureKind::invalid);
    EXPECT_NE(reply.error().text.find(c.reason), std::string::npos) << reply.error().text;
    EXPECT_EQ(read_all(dir.path() / "old.xlsx"), "old");
  }
  // The sheets are valid here, so the refusal can only come from the relative path.
  FakeHost host;
  const auto relative = run_task(host, write_xlsx_command(), {{"path", "out.xlsx"}, {"sheets", two_sheets()}});
  ASSERT_FALSE(relative.has_value());
  EXPECT_NE(relative.error().text.find("absolute path"), std::string::npos);
}

TEST(ExportXlsx, AsksWhereThenWritesAndACancelWritesNothing) {
  TempDir dir;
  FakeHost host;
  host.save_answer = (dir.path() / "PRJ01_数据清单_20250517.xlsx").string();
  const Json args = {{"defaultName", "PRJ01_数据清单_20250517.xlsx"}, {"filterName", "Excel 工作簿"},
                     {"sheets", two_sheets()}};
  const auto reply = run_task(host, export_xlsx_command(), args);
  ASSERT_TRUE(reply.has_value()) << reply.error().text;
  EXPECT_EQ(*reply, Json(*host.save_answer));
  ASSERT_EQ(host.save_requests.size(), 1u);
  EXPECT_EQ(host.save_requests[0].extensions, std::vector<std::string>{"xlsx"});
  EXPECT_EQ(host.save_requests[0].filter_name, "Excel 工作簿");
  // The workbook must be the folder's only entry, so a temporary file left beside it fails the
  // test.
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"PRJ01_数据清单_20250517.xlsx"});
  // unzip -tq checks the stored checksum of every entry and writes nothing to disk.
  EXPECT_EQ(run_process({"unzip", "-tq", *host.save_answer}).status, 0);

  FakeHost cancelled;
  TempDir empty;
  const auto none = run_task(cancelled, export_xlsx_command(), args);
  // A cancelled dialog is a success with a null reply, not an error, so callers have to test for
  // null.
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->is_null());
  EXPECT_TRUE(folder_entries(empty.path()).empty());
}

}  // namespace
}  // namespace pellum
