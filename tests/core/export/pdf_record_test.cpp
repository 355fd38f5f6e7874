/*
 * Writes PDF records and reads them back with separate programs, so the checks rest on the
 * finished file. Helpers run those programs and turn their output into positioned lines, document
 * properties, font names and pixel colours. The PdfRecord tests hand blocks straight to the writer
 * and compare layout, wrapping, paging and embedded content with computed values. The later tests
 * cover the block list check and the export_pdf command, where the arguments are checked first,
 * then the dialog opens, and only then is the font looked up and the file written.
 */
#include "core/export/pdf_record.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cmath>
#include <cstring>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "core/export/export_commands.h"
#include "support/export_test_support.h"
#include "support/fake_host.h"
#include "support/image_fixtures.h"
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

constexpr double kPt = 72.0 / 25.4;  // points per millimetre
// 16 mm is about 45.35 points, which leaves 595.28 - 2 * 45.35 = 504.57 points for a line of text.
constexpr double kMargin = 16 * kPt;
// 210 * 72 / 25.4 = 595.276 and, for the height, 297 * 72 / 25.4 = 841.89, the figures pdfinfo is
// expected to print for A4.
constexpr double kPageWidth = 210 * kPt;
constexpr double kPageHeight = 297 * kPt;
const fs::path kFixtures = fs::path(PELLUM_TEST_FIXTURES) / "pdf";
const fs::path kWqyFolder = "/usr/share/fonts/truetype/wqy";

// With no candidates and a single folder the result does not depend on which other fonts the
// machine has.
FontSearch wqy_only() { return FontSearch{.candidates = {}, .fontconfig_dirs = std::vector{kWqyFolder}}; }

// Returns a value, so it cannot use ASSERT. A missing font is reported, and an empty FontFile lets
// the fixture finish its construction.
FontFile chinese_font() {
  auto font = find_chinese_font(wqy_only());
  EXPECT_TRUE(font.has_value()) << "fonts-wqy-zenhei is part of the set-up";
  return font.value_or(FontFile{});
}

// ---- reading a PDF back with poppler-utils ----------------------------------

struct TextLine {
  double x_min, y_min, x_max, y_max;  // points, from the top left of the page
  std::string text;                   // its words joined by single spaces
  double height() const { return y_max - y_min; }
};
using Pages = std::vector<std::vector<TextLine>>;

std::string decode_entities(std::string text) {
  // The ampersand comes last, so that an escaped entity is decoded once only: "&amp;lt;" becomes
  // "&lt;" and not "<". For the same reason each search resumes behind the text just put in.
  static const std::pair<std::string, std::string> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&#39;", "'"}, {"&amp;", "&"}};
  for (const auto& [from, to] : entities)
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  return text;
}

// The lines of the text area, page by page; what stands in the bottom margin
// (the page numbers) goes to `feet` when asked for.
Pages read_lines(const fs::path& pdf, std::vector<std::vector<std::string>>* feet = nullptr) {
  // This mode prints one element per row, with boxes in points from the top left, so plain row
  // matching is enough and no XML parser is needed.
  const auto result = run_process({"pdftotext", "-enc", "UTF-8", "-bbox-layout", pdf.string(), "-"});
  EXPECT_EQ(result.status, 0) << result.err;
  static const std::regex line_re(R"re(<line xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">)re");
  static const std::regex word_re(R"re(<word [^>]*>(.*)</word>)re");
  Pages pages;
  std::istringstream in(result.out);
  std::string row;
  std::smatch m;
  std::vector<std::vector<TextLine>> margins;
  // The line that following words belong to. A new page can move the vectors it points into, so it
  // is valid only from a line row up to the next page row; the next line row sets it again.
  std::vector<TextLine>* current = nullptr;
  while (std::getline(in, row)) {
    if (row.find("<page ") != std::string::npos) {
      // Both lists grow together, so an index means the same page in each, and a page without text
      // still counts as an empty entry.
      pages.emplace_back();
      margins.emplace_back();
    } else if (std::regex_search(row, m, line_re)) {
      const TextLine line{std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), ""};
      // The bottom margin starts at 841.89 - 45.35 = 796.54 points. A line whose top is below that
      // goes to the margin list and is absent from the returned pages, even when the caller did
      // not ask for `feet`.
      current = line.y_min > kPageHeight - kMargin ? &margins.back() : &pages.back();
      current->push_back(line);
    } else if (std::regex_search(row, m, word_re)) {
      auto& text = current->back().text;
      // Words are decoded one at a time and joined by one space, so the original width of a gap is
      // lost.
      text += (text.empty() ? "" : " ") + decode_entities(m[1]);
    }
  }
  if (feet) {
    feet->clear();
    for (const auto& page : margins) {
      feet->emplace_back();
      for (const auto& line : page) feet->back().push_back(line.text);
    }
  }
  return pages;
}

std::map<std::string, std::string> pdf_info(const fs::path& pdf) {
  const auto result = run_process({"pdfinfo", "-enc", "UTF-8", pdf.string()});
  EXPECT_EQ(result.status, 0) << result.err;
  std::map<std::string, std::string> info;
  std::istringstream in(result.out);
  for (std::string row; std::getline(in, row);) {
    // Only the first colon separates name and value, so a value with a time such as 10:00:00 stays
    // whole.
    const auto colon = row.find(':');
    if (colon == std::string::npos) continue;
    // Skips the padding that lines up the values. A name without a value is kept with an empty
    // string, so looking it up with at() does not throw.
    const auto value = row.find_first_not_of(' ', colon + 1);
    info[row.substr(0, colon)] = value == std::string::npos ? "" : row.substr(value);
  }
  return info;
}

// Embedded font names without their subset tags ("ABCDEF+Name" -> "Name"), and
// whether every font is an embedded subset.
std::pair<std::vector<std::string>, bool> embedded_fonts(const fs::path& pdf) {
  const auto result = run_process({"pdffonts", pdf.string()});
  EXPECT_EQ(result.status, 0) << result.err;
  std::vector<std::string> names;
  // Stays true when the PDF lists no fonts; the list of names is empty then.
  bool all_subsets = true;
  std::istringstream in(result.out);
  std::string row;
  std::getline(in, row);
  std::getline(in, row);  // the two heading rows
  while (std::getline(in, row)) {
    std::istringstream fields(row);
    std::string name;
    fields >> name;
    // For a name without a plus sign, find gives npos, and npos + 1 wraps to 0, so the whole name
    // is kept.
    names.push_back(name.substr(name.find('+') + 1));
    // A subset tag has six letters, which puts the plus sign at index 6. The flags are matched as
    // two neighbouring "yes" columns, and one row that fails makes the result false for the whole
    // file.
    all_subsets = all_subsets && row.find(" yes yes ") != std::string::npos && name.find('+') == 6;
  }
  return {names, all_subsets};
}

struct Rgb {
  int r, g, b;
};

// The darkest pixel inside each line's box on page 1 rendered at 144 dpi: the
// colour the text was drawn in, where a stroke covers whole pixels.
std::vector<Rgb> ink_colours(const fs::path& pdf, const std::vector<TextLine>& lines) {
  const fs::path prefix = pdf.parent_path() / "render";
  // 144 dots per inch are two pixels per point, which is why the boxes are multiplied by 2 below.
  // Only page 1 is rendered, so the lines passed in must come from that page.
  const auto result = run_process({"pdftoppm", "-r", "144", "-f", "1", "-l", "1", "-singlefile", pdf.string(),
                                   prefix.string()});
  EXPECT_EQ(result.status, 0) << result.err;
  std::ifstream in(prefix.string() + ".ppm", std::ios::binary);
  std::string magic;
  int width = 0, height = 0, maxval = 0;
  in >> magic >> width >> height >> maxval;
  // One whitespace byte separates the header from the pixels. Left unread, it would shift every
  // colour channel by one.
  in.get();
  EXPECT_EQ(magic, "P6");
  // Three bytes for each pixel, row after row without padding, which the index in the loop relies
  // on.
  std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 3);
  in.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
  // Removed because PdfRecord::write expects the PDF to be the only file in the folder.
  fs::remove(prefix.string() + ".ppm");
  std::vector<Rgb> colours;
  for (const auto& line : lines) {
    // Starts at white, so a box without ink yields 255, 255, 255.
    Rgb darkest{255, 255, 255};
    // The box is cut off at the image edge, so that rounding cannot lead to a read past the
    // pixels. A line from 100.3 to 110.6 points covers rows 200 to 220.
    for (int y = static_cast<int>(line.y_min * 2); y < std::min(height, static_cast<int>(line.y_max * 2)); ++y)
      for (int x = static_cast<int>(line.x_min * 2); x < std::min(width, static_cast<int>(line.x_max * 2)); ++x) {
        const unsigned char* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 3];
        // Darkness is the sum of the three channels. Edge pixels are blended with the white page
        // and so lose against pixels that a stroke covers fully.
        if (p[0] + p[1] + p[2] < darkest.r + darkest.g + darkest.b) darkest = {p[0], p[1], p[2]};
      }
    colours.push_back(darkest);
  }
  return colours;
}

// Lets wrapped text be compared with its source: a wrap may put a line break where a space was, or
// where Chinese text had nothing.
std::string strip_whitespace(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != ' ' && c != '\n' && c != '\f') out.push_back(c);
  return out;
}

class PdfRecord : public ::testing::Test {
 protected:
  // Must stay ahead of target, whose initial value is built from it; members are initialised in
  // the order they are declared.
  TempDir dir;
  fs::path target = dir.path() / "record.pdf";
  FontFile font = chinese_font();

  // Writes to the same path each time, so a second call replaces the earlier PDF. The listing
  // check allows no other file in the folder, so a test that puts images there has to call
  // write_pdf_record itself.
  Pages write(const std::vector<PdfBlock>& blocks) {
    const auto written = write_pdf_record(blocks, font, target);
    EXPECT_TRUE(written.has_value()) << written.error().text;
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"record.pdf"});
    return read_lines(target);
  }
};

TEST_F(PdfRecord, SevenKindsAreLaidOutWithTheirSizesSpacingAndColours) {
  // The h2 text holds tags and an entity that must be printed as typed, not read as markup.
  // pdftotext escapes them once more and decode_entities undoes just that one level.
  const std::vector<PdfBlock> blocks = {
      {"h1", "细胞凋亡机制研究 Apoptosis"},
      {"meta", "课题编号 TR-2026-013 · 负责人 张三 · 创建 2026/1/5 · 实验 2 次"},
      {"h2", "1. Western Blot 检测 <b>&amp;</b>"},
      {"sub", "Western Blot · 2026-01-10"},
      {"p", "实验目的：验证蛋白表达"},
      {"li", "TR-2026-013_WB_20260110_01.png（598 KB）"},
      {"foot", "由 Pellum Lab 生成 · 2026/5/17 10:00:00"},
  };
  const auto pages = write(blocks);

  const auto info = pdf_info(target);
  EXPECT_EQ(info.at("Title"), "Pellum Lab 实验记录");
  EXPECT_EQ(info.at("Pages"), "1");
  EXPECT_EQ(info.at("Page size"), "595.276 x 841.89 pts (A4)");
  const auto [fonts, subsets] = embedded_fonts(target);
  EXPECT_TRUE(subsets) << "the font is embedded as subsets of the glyphs used";
  for (const auto& name : fonts) EXPECT_EQ(name, "WenQuanYiZenHei") << "bold text uses the same font file";

  ASSERT_EQ(pages.size(), 1u);
  const auto& lines = pages[0];
  ASSERT_EQ(lines.size(), blocks.size());
  struct Expected {
    std::string text;
    double size;
    int blanks_before;  // blank lines of the 12 pt base style above this line
    bool grey;
  };
  // The list item is the one text that changes on the way: the writer puts a dot and a space in
  // front of it.
  const Expected expected[] = {
      {blocks[0].text, 19, 1, false},        {blocks[1].text, 9, 1, true},  // the blank after h1
      {blocks[2].text, 13, 1, false},        {blocks[3].text, 9, 0, true},
      {blocks[4].text, 11, 0, false},        {"· " + blocks[5].text, 9, 0, false},
      {blocks[6].text, 8, 1, true},
  };
  // The font's natural line height per point of size, as the glyph boxes show it.
  const double natural = lines[0].height() / 19;
  const auto colours = ink_colours(target, lines);
  // Follows the layout down the page. With n as the natural height per point, h1 has one blank of
  // 1.5 * 12n = 18n above it and its glyph box starts at 18n + 0.25 * 19n = 22.75n below the
  // margin. Its own line adds 28.5n, so the next block starts from 46.5n.
  double top = kMargin;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& want = expected[i];
    SCOPED_TRACE(want.text);
    EXPECT_EQ(lines[i].text, want.text);
    // Dividing the box height by the height per point gives the font size back. It holds by
    // definition for h1, which the unit was taken from, and tests the other six lines.
    EXPECT_NEAR(lines[i].height() / natural, want.size, 0.2);
    EXPECT_NEAR(lines[i].x_min, kMargin, 0.5) << "left-aligned, not indented";
    top += want.blanks_before * 1.5 * natural * 12;
    // Each line takes 1.5 times its natural height, the text centred in it.
    EXPECT_NEAR(lines[i].y_min, top + 0.25 * natural * want.size, 0.6);
    top += 1.5 * natural * want.size;
    const Rgb ink = colours[i];
    if (want.grey) {
      // The tolerance of 12 allows for rendering; the grey has slightly more blue than red, so
      // each channel has its own target.
      EXPECT_NEAR(ink.r, 110, 12);
      EXPECT_NEAR(ink.g, 120, 12);
      EXPECT_NEAR(ink.b, 125, 12);
    } else {
      // Testing the largest channel rules out a dark but coloured ink, which a test of the sum
      // could let through.
      EXPECT_LT(std::max({ink.r, ink.g, ink.b}), 40) << ink.r << "," << ink.g << "," << ink.b;
    }
  }
}

TEST_F(PdfRecord, EmptyListGivesOneEmptyA4Page) {
  const auto pages = write({});

  const auto info = pdf_info(target);
  EXPECT_EQ(info.at("Title"), "Pellum Lab 实验记录");
  EXPECT_EQ(info.at("Pages"), "1");
  EXPECT_EQ(info.at("Page size"), "595.276 x 841.89 pts (A4)");
  // The reader adds an entry for each page even without lines, so one empty entry means a blank
  // page and not a missing one.
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_TRUE(pages[0].empty());
}

TEST_F(PdfRecord, UnknownKindsArePlainParagraphs) {
  // Kinds are matched exactly: "H1" and "Li" differ from "h1" and "li" only in case and still lose
  // their style. The first block is a real paragraph that the others are measured against.
  const std::vector<PdfBlock> blocks = {
      {"p", "参考段落 reference"}, {"H1", "大写 H1"}, {"title", "title 块"},
      {"", "空类型"},              {"Li", "Li 不加圆点"}, {"h4", "h4 块"},
  };
  const auto pages = write(blocks);

  ASSERT_EQ(pages.size(), 1u);
  const auto& lines = pages[0];
  ASSERT_EQ(lines.size(), blocks.size());
  const auto& reference = lines[0];
  for (std::size_t i = 1; i < lines.size(); ++i) {
    SCOPED_TRACE(blocks[i].kind);
    EXPECT_EQ(lines[i].text, blocks[i].text);
    // Equal box heights mean equal font sizes, here without having to know the size itself.
    EXPECT_NEAR(lines[i].height(), reference.height(), 0.1);
    // No blank line anywhere: each line follows the previous at one 11 pt pitch.
    EXPECT_NEAR(lines[i].y_min - lines[i - 1].y_min, 1.5 * reference.height(), 0.3);
  }
}

TEST_F(PdfRecord, WrapsToTheTextWidthWithoutLosingText) {
  std::string chinese;
  for (int i = 0; i < 3000; ++i) {
    // A comma at every 37th place, first at index 36, gives the line breaking some punctuation to
    // deal with among the ideographs.
    if (i % 37 == 36) {
      chinese += "，";
      continue;
    }
    // Scatters the characters over U+4E00 to U+9C1F, so a lost or repeated piece is easy to
    // notice. All of them take three bytes in UTF-8. For i = 1 the code point is 0x4E00 + 7919 =
    // 0x6CEF, which the next statement encodes as E6 B3 AF. The largest product, 2999 * 7919, fits
    // in an int.
    const char32_t c = U'\u4E00' + static_cast<char32_t>((i * 7919) % 20000);
    chinese += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                static_cast<char>(0x80 | (c & 0x3F))};
  }
  std::string words;
  // Numbered words, so that a lost, doubled or reordered one changes the result.
  for (int i = 0; i < 400; ++i) words += (i ? " " : "") + std::string("word") + std::to_string(i);
  const std::string unbroken = "TR-2026-013_WB_20260110_" + std::string(240, 'x') + ".png";
  struct Case {
    const char* name;
    std::string text;
    // Set only for text with spaces to break at; the other two cases must be broken inside a run
    // of characters.
    bool words_kept_whole;
    std::size_t min_pages;
  };
  const Case cases[] = {
      {"Chinese paragraph over two pages", chinese, false, 2},
      {"Latin words break at spaces", words, true, 1},
      {"a run wider than the line is broken inside", unbroken, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pages = write({{"p", c.text}});
    ASSERT_GE(pages.size(), c.min_pages);
    std::string joined;
    std::size_t line_count = 0;
    for (const auto& page : pages)
      for (const auto& line : page) {
        // The half point allows for rounding in the reported boxes.
        EXPECT_LE(line.x_max, kPageWidth - kMargin + 0.5);
        EXPECT_LE(line.y_max, kPageHeight - kMargin + 0.5);
        joined += line.text + "\n";
        ++line_count;
      }
    EXPECT_GT(line_count, 1u);
    // Compares every character in order but not where the lines break, which differs from the
    // source by design.
    EXPECT_EQ(strip_whitespace(joined), strip_whitespace(c.text));
    if (c.words_kept_whole) {
      // Splitting both texts at whitespace gives equal lists only if no word was cut: a break
      // inside "word17" would produce two entries.
      std::istringstream a(joined), b(c.text);
      EXPECT_EQ(std::vector<std::string>(std::istream_iterator<std::string>(a), {}),
                std::vector<std::string>(std::istream_iterator<std::string>(b), {}));
    }
    // Only the last line of a wrapped paragraph may end well short of the margin.
    for (std::size_t p = 0; p < pages.size(); ++p)
      for (std::size_t i = 0; i < pages[p].size(); ++i)
        if (p + 1 < pages.size() || i + 1 < pages[p].size()) {
          // The right margin lies at 549.92 points, so a full line has to reach past 509.92. This
          // catches text that is wrapped too early, which the upper limit above cannot.
          EXPECT_GT(pages[p][i].x_max, kPageWidth - kMargin - 40) << pages[p][i].text;
        }
  }
}

TEST_F(PdfRecord, LongListContinuesOnNewPagesWithTheSameMargins) {
  std::vector<PdfBlock> blocks;
  std::vector<std::string> expected_lines;
  for (int i = 1; i <= 60; ++i) {
    blocks.push_back({"h2", std::to_string(i) + ". 实验 " + std::to_string(i)});
    blocks.push_back({"p", "记录第 " + std::to_string(i) + " 段"});
    // Both blocks are already in the list here, so the heading is the last but one.
    expected_lines.push_back(blocks[blocks.size() - 2].text);
    expected_lines.push_back(blocks.back().text);
  }
  const auto pages = write(blocks);

  // Three pages give at least one page that has a neighbour on both sides.
  ASSERT_GE(pages.size(), 3u);
  EXPECT_EQ(pdf_info(target).at("Pages"), std::to_string(pages.size()));
  std::vector<std::string> seen;
  for (std::size_t p = 0; p < pages.size(); ++p) {
    ASSERT_FALSE(pages[p].empty());
    for (const auto& line : pages[p]) {
      seen.push_back(line.text);  // no page numbers or running heads among them
      EXPECT_LE(line.y_max, kPageHeight - kMargin + 0.5);
    }
    if (p > 0) {
      // A continued page starts at the top margin; a blank line that would
      // fall at the foot of the previous page is not carried over.
      const auto& first = pages[p].front();
      // Headings look like "7. 实验 7" and paragraphs have no ". ", so the text tells which of the
      // two sizes this line should have.
      const double size = first.text.find(". ") != std::string::npos ? 13 : 11;
      // Only the quarter of the height that centres the text lies above it. A carried-over blank
      // line would add another 1.5 heights of the 12 point base style.
      EXPECT_NEAR(first.y_min, kMargin + 0.25 * first.height(), 0.6) << first.text;
      // The first line of the document is a 13 point heading, so both sides are a height per point
      // of size and must agree.
      EXPECT_NEAR(first.height() / size, pages[0][0].height() / 13, 0.02);
    }
  }
  EXPECT_EQ(seen, expected_lines);
}

// A record written in Markdown reaches the writer as typed blocks: a table,
// nested and task list items, a 16-bit TIFF from the archive, runs with a link
// and symbols the Chinese font lacks.
TEST_F(PdfRecord, TypedBlocksTablesImagesLinksAndPageNumbers) {
  const fs::path tiff = dir.path() / "gel.tif";
  testing::save_tiff(testing::twelve_bit_ramp(), tiff);
  // After kind and text the positions hold runs, nesting level, check state, table rows and image
  // path, and positions not needed are filled with {}, 0 or nullopt. The check state has three
  // values: nullopt prints the usual bullet, true a ticked box and false an empty one.
  std::vector<PdfBlock> blocks = {
      {"h2", "1. qPCR 结果"},
      {"p", "", {{.text = "见 "}, {.text = "协议", .bold = true}, {.text = " 与 "},
                 {.text = "说明页", .italic = true, .link = "https://example.org/protocol?a=1&b='2'"},
                 {.text = " ✓ 通过 ✗ 失败"}, {.text = " 不可点", .link = "javascript:alert(1)"}}},
      {"table", "", {}, 0, std::nullopt, {{"样品", "Ct 值", "ΔCt"}, {"对照 A1", "23.41", "0.00"}, {"处理 B2", "21.07", "-2.34"}}},
      {"li", "第一层"},
      {"li", "第二层", {}, 1},
      {"li", "已完成", {}, 0, true},
      {"li", "未完成", {}, 0, false},
      {"image", "gel.tif", {}, 0, std::nullopt, {}, tiff.string()},
      {"image", "missing.tif", {}, 0, std::nullopt, {}, (dir.path() / "missing.tif").string()},
  };
  // Enough paragraphs to spill onto a second page, since page numbers are to be checked on more
  // than one.
  for (int i = 0; i < 70; ++i) blocks.push_back({"p", "填充段落 " + std::to_string(i)});
  std::vector<std::vector<std::string>> feet;
  // Called directly because the folder also holds the TIFF, which the check in write() would
  // reject, and because this test passes a title of its own.
  const auto written = write_pdf_record(blocks, font, target, "Pellum Lab Experiment Record");
  ASSERT_TRUE(written.has_value()) << written.error().text;
  const auto pages = read_lines(target, &feet);

  EXPECT_EQ(pdf_info(target).at("Title"), "Pellum Lab Experiment Record");
  // qpdf returns 0 only when it found neither errors nor warnings, so a file that viewers would
  // quietly repair fails here.
  const auto checked = run_process({"qpdf", "--check", target.string()});
  EXPECT_EQ(checked.status, 0) << checked.out << checked.err;

  // Everything in reading order, the table's cells row by row.
  std::string texts;
  // Both point into pages, which is const and outlives them. They stay null when the line is not
  // found, which the ASSERT below catches before they are used.
  const TextLine* first_level = nullptr;
  const TextLine* second_level = nullptr;
  for (const auto& line : pages[0]) {
    texts += line.text + "\n";
    if (line.text == "· 第一层") first_level = &line;
    if (line.text == "◦ 第二层") second_level = &line;
  }
  // Moves behind each match, so the texts must appear in this order and not merely somewhere on
  // the page.
  std::size_t at = 0;
  // "missing.tif（" ends in an opening bracket: an image that cannot be loaded does not stop the
  // export, but leaves its name with further text behind it.
  for (const char* expected : {"1. qPCR 结果", "见 协议 与 说明页 ✓ 通过 ✗ 失败", "样品", "Ct 值", "ΔCt", "对照 A1", "23.41",
                               "0.00", "处理 B2", "21.07", "-2.34", "· 第一层", "◦ 第二层", "☑ 已完成", "☐ 未完成",
                               "gel.tif", "missing.tif（", "填充段落 0"}) {
    const std::size_t found = texts.find(expected, at);
    ASSERT_NE(found, std::string::npos) << expected << " after " << at << " in\n" << texts;
    at = found + std::strlen(expected);
  }
  ASSERT_TRUE(first_level && second_level);
  EXPECT_NEAR(second_level->x_min - first_level->x_min, 14, 0.5) << "the second level is indented";

  // Every page carries its number in the bottom margin.
  ASSERT_GE(pages.size(), 2u);
  // One line for each page and nothing else in the margin; the first page is numbered as well,
  // starting from 1.
  for (std::size_t p = 0; p < feet.size(); ++p) EXPECT_EQ(feet[p], std::vector<std::string>{std::to_string(p + 1)});

  // The image is there, from the 16-bit file.
  const auto images = run_process({"pdfimages", "-list", target.string()});
  EXPECT_EQ(images.status, 0) << images.err;
  // A second image row would make the count 4, so this also shows that the missing file left no
  // image object behind.
  EXPECT_EQ(std::count(images.out.begin(), images.out.end(), '\n'), 3) << images.out;  // two heading rows, one image

  // The link points where the run said, its quote kept.
  const fs::path plain = dir.path() / "plain.pdf";
  // Rewrites the PDF with its streams uncompressed and its objects written out one by one, so that
  // the plain text search below can find the link.
  EXPECT_EQ(run_process({"qpdf", "--qdf", "--object-streams=disable", target.string(), plain.string()}).status, 0);
  const std::string objects = read_all(plain);
  EXPECT_NE(objects.find("/URI (https://example.org/protocol?a=1&b='2')"), std::string::npos);
  EXPECT_EQ(objects.find("javascript"), std::string::npos) << "only web and mail addresses become links";

  // ✓ and ✗ come from a fallback font; the Chinese text from the chosen one.
  const auto [fonts, subsets] = embedded_fonts(target);
  EXPECT_TRUE(subsets);
  EXPECT_NE(std::find(fonts.begin(), fonts.end(), "WenQuanYiZenHei"), fonts.end());
  // The fallback font is not named, because which one has the symbols depends on the machine.
  EXPECT_GE(fonts.size(), 2u);
}

TEST(PdfBlocks, OptionalMembersAreCheckedAndOldBlocksStayValid) {
  struct Case {
    const char* name;
    const char* blocks;
    const char* reason;  // empty: valid
  };
  // The valid typed case marks the allowed side of the limits: rows of unequal length, and a depth
  // of 2 where 9 is refused.
  const Case cases[] = {
      {"old two-member blocks", R"([{"t":"h1","text":"a"},{"t":"li","text":"b"}])", ""},
      {"typed blocks", R"([{"t":"table","text":"","rows":[["a","b"],["1"]]},{"t":"li","text":"x","depth":2,"checked":true},
        {"t":"p","text":"","runs":[{"text":"a","bold":true,"link":"https://x"}]},{"t":"image","text":"c","path":"/x.tif"}])",
       ""},
      {"a cell that is no text", R"([{"t":"table","text":"","rows":[["a",1]]}])", "every cell must be a text"},
      {"rows not a list", R"([{"t":"table","text":"","rows":"a"}])", "`rows`"},
      {"depth too deep", R"([{"t":"li","text":"x","depth":9}])", "`depth`"},
      {"checked as text", R"([{"t":"li","text":"x","checked":"yes"}])", "`checked`"},
      {"run without text", R"([{"t":"p","text":"","runs":[{"bold":true}]}])", "every run needs"},
      {"bold as text", R"([{"t":"p","text":"","runs":[{"text":"a","bold":"1"}]}])", "`bold`"},
      {"path as number", R"([{"t":"image","text":"","path":5}])", "`path`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto checked = check_block_list(Json::parse(c.blocks));
    if (std::string(c.reason).empty()) {
      EXPECT_TRUE(checked.has_value()) << checked.error().text;
    } else {
      ASSERT_FALSE(checked.has_value());
      // The reason is only a part of the message, so the wording around it may change without
      // breaking the cases.
      EXPECT_NE(checked.error().text.find(c.reason), std::string::npos) << checked.error().text;
    }
  }
}

// ---- the export_pdf command --------------------------------------------------

Json report_args(Json blocks) { return {{"defaultName", "PRJ01_实验记录_20250517.pdf"}, {"blocks", std::move(blocks)}}; }

const Json kSmallReport = Json::array({{{"t", "h1"}, {"text", "课题"}}, {{"t", "p"}, {"text", "正文"}}});

TEST(ExportPdf, SavesThroughTheDialogAndReplacesTheChosenFile) {
  TempDir dir;
  const auto target = dir.write("PRJ01.pdf", "the previous export");
  FakeHost host;
  host.save_answer = target;

  const auto reply = run_task(host, export_pdf_command(wqy_only()), report_args(kSmallReport));

  ASSERT_TRUE(reply.has_value()) << reply.error().text;
  EXPECT_EQ(*reply, Json(target));
  ASSERT_EQ(host.save_requests.size(), 1u);
  EXPECT_EQ(host.save_requests[0].title, "导出 PDF");
  EXPECT_EQ(host.save_requests[0].default_name, "PRJ01_实验记录_20250517.pdf");
  EXPECT_EQ(host.save_requests[0].filter_name, "PDF 文档");
  EXPECT_EQ(host.save_requests[0].extensions, std::vector<std::string>{"pdf"});
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"PRJ01.pdf"});
  const auto pages = read_lines(target);
  ASSERT_EQ(pages.size(), 1u);
  // Must hold before the two lines are indexed below.
  ASSERT_EQ(pages[0].size(), 2u);
  EXPECT_EQ(pages[0][0].text, "课题");
  EXPECT_EQ(pages[0][1].text, "正文");
}

TEST(ExportPdf, AWindowsCandidateFontIsUsedForEveryBlock) {
  TempDir dir;
  FakeHost host;
  host.save_answer = (dir.path() / "r.pdf").string();
  FontSearch search = wqy_only();
  // The first candidate does not exist in the empty folder, so the second one is taken. The search
  // folder still offers the Chinese font, which must not be used once a candidate can be read.
  search.candidates = {dir.path() / "simhei.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"};

  const auto reply = run_task(host, export_pdf_command(search),
                              report_args({{{"t", "h1"}, {"text", "Bold title"}}, {{"t", "p"}, {"text", "Body"}}}));

  ASSERT_TRUE(reply.has_value()) << reply.error().text;
  const auto [fonts, subsets] = embedded_fonts(dir.path() / "r.pdf");
  // A single name covers both blocks, so the heading is drawn with the same font as the body. The
  // text is Latin, which this font has, so no fallback font joins the list.
  EXPECT_EQ(fonts, std::vector<std::string>{"DejaVuSans"});
}

TEST(ExportPdf, FailuresLeaveAnExistingFileAsItWas) {
  TempDir fonts;
  fs::create_directory(fonts.path() / "empty");
  struct Case {
    const char* name;
    FontSearch search;
    // Points the dialog's answer into a folder that is never created; the other cases aim at the
    // existing file.
    bool folder_missing;
    std::string expected_start;
  };
  // The search settles on the first file it can read without asking whether it is usable as a
  // font. An unusable one therefore fails later, when it is parsed, and there is no second attempt
  // with the remaining candidates.
  const Case cases[] = {
      {"no font anywhere", {{fonts.path() / "simhei.ttf"}, std::vector{fonts.path() / "empty"}}, false,
       "未找到可用中文字体（simhei.ttf）"},
      {"first readable candidate is not a font; later ones are not tried",
       {{kFixtures / "not-a-font.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"}, std::vector{kWqyFolder}},
       false, "字体解析失败：The font data could not be read ("},
      {"bitmap font", {{kFixtures / "bitmap-only.bdf"}, std::vector{kWqyFolder}}, false,
       "字体解析失败：The font is not scalable"},
      {"folder does not exist", wqy_only(), true, "写入 PDF 失败：Could not create file "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto existing = dir.write("PRJ01.pdf", "the previous export");
    const std::string target = c.folder_missing ? (dir.path() / "gone" / "PRJ01.pdf").string() : existing;
    FakeHost host;
    host.save_answer = target;

    const auto reply = run_task(host, export_pdf_command(c.search), report_args(kSmallReport));

    ASSERT_FALSE(reply.has_value());
    // This message ends in the target path and can be compared in full. The others may go on with
    // details from the font library, so only their start is fixed.
    if (c.folder_missing) EXPECT_EQ(reply.error().text, c.expected_start + target);
    else EXPECT_TRUE(reply.error().text.starts_with(c.expected_start)) << reply.error().text;
    EXPECT_EQ(host.save_requests.size(), 1u) << "the failure comes after the dialog";
    // Checked in every case, also where the target was another path, so no failure may touch this
    // file.
    EXPECT_EQ(read_all(existing), "the previous export");
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"PRJ01.pdf"});
  }
}

// A file-size limit makes the PDF write fail part-way, as a full disk would.
class FileSizeLimit {
 public:
  // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
  // ignored, the write returns the error EFBIG and the code under test can handle it, so the
  // handler has to be set before the limit.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved_;
    // Only the soft limit is lowered. The hard limit stays, so the destructor may raise the soft
    // one again without special rights.
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  // Undoes the steps in reverse: the limit is lifted before the old handler returns, so there is
  // no moment at which a large write could end the process.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_handler_);
  }

 private:
  // The limit and the signal handler belong to the whole process, so both old values are kept for
  // the destructor to put back.
  rlimit saved_{};
  void (*previous_handler_)(int) = nullptr;
};

TEST(ExportPdf, WriteFailingPartWayKeepsThePreviousFile) {
  TempDir dir;
  const auto target = dir.write("PRJ01.pdf", "the previous export");
  FakeHost host;
  host.save_answer = target;
  Json blocks = Json::array();
  for (int i = 0; i < 400; ++i) blocks.push_back({{"t", "p"}, {"text", "第 " + std::to_string(i) + " 段记录内容"}});

  // Declared outside the block so that the checks run with the limit lifted; it would also hit any
  // other file the process writes, such as a test report.
  Result<Json> reply;
  {
    FileSizeLimit limit(4096);  // the font subset alone is larger
    reply = run_task(host, export_pdf_command(wqy_only()), report_args(blocks));
  }

  ASSERT_FALSE(reply.has_value());
  // 27 is the Linux number of EFBIG, the error of a write beyond the limit.
  EXPECT_EQ(reply.error().text, "写入 PDF 失败：Failed to save document: File too large (os error 27)");
  EXPECT_EQ(read_all(target), "the previous export");
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"PRJ01.pdf"});
}

TEST(ExportPdf, CancelRepliesNullWithoutLookingForAFont) {
  TempDir dir;
  FakeHost host;  // the dialog is cancelled
  // A search with nothing to look through would end in the error for a missing font, so a null
  // reply shows that it was not started.
  const FontSearch nothing{.candidates = {}, .fontconfig_dirs = std::vector<fs::path>{}};

  const auto reply = run_task(host, export_pdf_command(nothing), report_args(kSmallReport));

  ASSERT_TRUE(reply.has_value()) << reply.error().text;
  EXPECT_TRUE(reply->is_null());
  EXPECT_EQ(host.save_requests.size(), 1u);
}

TEST(ExportPdf, MalformedBlockListFailsBeforeAnyDialog) {
  const std::string prefix = "invalid args `blocks` for command `export_pdf`: ";
  struct Case {
    Json blocks;
    std::string reason;
  };
  // Blocks are counted from 0, so the fault in the second block is reported as block 1. A missing
  // member and a member of the wrong type have separate messages, and null counts as a wrong type.
  const Case cases[] = {
      {Json::object(), "invalid type: expected a sequence of blocks"},
      {Json::array({"h1"}), "block 0: invalid type: expected an object with `t` and `text`"},
      {Json::array({{{"t", "p"}, {"text", "ok"}}, {{"t", "p"}}}), "block 1: missing field `text`"},
      {Json::array({{{"text", "no kind"}}}), "block 0: missing field `t`"},
      {Json::array({{{"t", 1}, {"text", "x"}}}), "block 0: invalid type for `t`: expected a string"},
      {Json::array({{{"t", "p"}, {"text", nullptr}}}), "block 0: invalid type for `text`: expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.blocks.dump());
    TempDir dir;
    FakeHost host;
    // An answer is ready, so a command that went past the check would leave r.pdf in the folder.
    host.save_answer = (dir.path() / "r.pdf").string();

    const auto reply = run_task(host, export_pdf_command(wqy_only()), report_args(c.blocks));

    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().text, prefix + c.reason);
    EXPECT_TRUE(host.save_requests.empty());
    EXPECT_TRUE(folder_entries(dir.path()).empty());
  }
}

}  // namespace
}  // namespace pellum
