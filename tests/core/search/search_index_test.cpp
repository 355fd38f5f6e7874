// The full-text index through its commands: a table of files of every kind
// read (fixtures made here from their published formats), found by a
// substring in Chinese and English; edits, deletions and new files seen by the
// next query; a lost or spoilt index made anew; query syntax kept as words.
#include <cairo-pdf.h>
#include <gtest/gtest.h>
#include <pango/pangocairo.h>
#include <tiffio.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "core/search/search_commands.h"
#include "core/search/search_index.h"
#include "core/search/search_text.h"
#include "support/call_now.h"
#include "support/fake_host.h"
#include "support/temp_dir.h"

namespace pellum {
namespace {

namespace fs = std::filesystem;
using testing::call_now;
using testing::TempDir;

// Makes small documents with libzip, cairo, Pango and libtiff, sends them through the
// search_update command and checks which keys search_query gives back. The fixture registers both
// commands on a dispatcher that runs its tasks at once in the calling thread, and points them at
// an index file in a temporary folder of the test's own. Within a test the steps build on each
// other: an update changes the index that the following queries read, and several tests then
// damage, shrink or re-date what an earlier step stored.
void write_zip(const std::string& path, const std::map<std::string, std::string>& entries) {
  int code = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  ASSERT_NE(z, nullptr);
  for (const auto& [name, text] : entries) {
    // The final 0 leaves the buffer with the caller, and libzip reads it only in zip_close. The
    // loop binds by reference, so the pointer goes into the map itself, which outlives that call;
    // a copy made per turn would be gone by then.
    zip_source_t* src = zip_source_buffer(z, text.data(), text.size(), 0);
    ASSERT_GE(zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE), 0);
  }
  // The archive is written here; before this call only the additions are noted.
  ASSERT_EQ(zip_close(z), 0);
}

// Each string of `pages` on a page of its own; a line break starts a new line.
void write_pdf(const std::string& path, const std::vector<std::string>& pages) {
  // The size is in points and amounts to an A4 page.
  cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 595, 842);
  cairo_t* cr = cairo_create(surface);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string("WenQuanYi Zen Hei 9");
  pango_layout_set_font_description(layout, font);
  // Pango measures in 1/PANGO_SCALE of a point. Text starts at 36 and is 520 wide, so it ends at
  // 556, inside the 595 of the page; longer lines wrap, within a word if need be.
  pango_layout_set_width(layout, 520 * PANGO_SCALE);
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  for (const auto& page : pages) {
    cairo_move_to(cr, 36, 36);
    pango_layout_set_text(layout, page.c_str(), -1);
    pango_cairo_show_layout(cr, layout);
    cairo_show_page(cr);
  }
  pango_font_description_free(font);
  g_object_unref(layout);
  cairo_destroy(cr);
  // Releasing the last reference finishes the PDF, so the file can be read only after this.
  cairo_surface_destroy(surface);
}

// The text to be found sits in the ImageDescription tag, where OME-TIFF keeps its XML; a single
// grey pixel is enough image to carry it.
void write_tiff(const std::string& path, const std::string& description) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(t, nullptr);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 1);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(t, TIFFTAG_IMAGEDESCRIPTION, description.c_str());
  unsigned char pixel = 0;
  TIFFWriteScanline(t, &pixel, 0, 0);
  TIFFClose(t);
}

// Members are built in the order written and destroyed in reverse: dir must come before the paths
// made from it, and host before the dispatcher that uses it. The root folder is not created here,
// so a test that writes files makes it first.
class SearchIndexTest : public ::testing::Test {
 protected:
  TempDir dir;
  testing::FakeHost host;
  JobRegistry jobs;
  Dispatcher dispatcher{host, [](std::function<void()> task) { task(); }};
  std::string root = (dir.path() / "root").string();
  fs::path index_file = dir.path() / "profile" / "index.sqlite";

  // The resolver ignores the root it is given, so every root in these tests shares the one index
  // file.
  void SetUp() override {
    register_search_commands(dispatcher, jobs, [this](const std::string&) { return index_file; });
  }

  // Keys in extra are merged over the base arguments and win over them. A refused update fails the
  // test and yields null, so tests that expect a refusal use call_now directly.
  Json update(Json items, Json extra = Json::object()) {
    Json args{{"root", root}, {"items", std::move(items)}};
    args.update(extra);
    auto r = call_now(dispatcher, "search_update", std::move(args));
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Json();
  }

  Json query(Json terms, Json extra = Json::object()) {
    Json args{{"root", root}, {"terms", std::move(terms)}};
    args.update(extra);
    auto r = call_now(dispatcher, "search_query", std::move(args));
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Json();
  }

  // Keeps the order of the answer, so a test expecting several hits sorts them or checks only
  // their number.
  std::vector<std::string> keys(const Json& answer) {
    std::vector<std::string> out;
    for (const auto& h : answer["hits"]) out.push_back(h["key"].get<std::string>());
    return out;
  }

  std::string file(const std::string& name) { return (fs::path(root) / name).string(); }
};

TEST_F(SearchIndexTest, FindsASubstringInsideEveryKindOfFile) {
  fs::create_directories(root);
  std::ofstream(file("notes.txt")) << "细胞：HeLa-siAKT1-3，抗体\n稀释 1:1000\nWestern\nBlot done";
  std::ofstream(file("plate.csv")) << "well,sample,lot\nA1,shAKT1,L2301456\n";
  std::ofstream(file("record.md")) << "# 转染\n\n- **质粒** pEGFP-N1\n";
  std::ofstream(file("meta.json")) << R"({"instrument":"LSRFortessa","operator":"王小明"})";
  write_zip(file("report.docx"),
            {{"word/document.xml",
              R"(<?xml version="1.0"?><w:document><w:body><w:p><w:r><w:t>Knock-down of AK</w:t></w:r>)"
              R"(<w:r><w:t>T1 in HeLa</w:t></w:r></w:p><w:p><w:r><w:t>免疫印迹 &amp; 定量</w:t></w:r></w:p></w:body></w:document>)"}});
  // Covers the three ways a cell holds its content: A1 points to shared string 0 (GAPDH 内参), B1
  // holds the number 730419 itself, and C1 carries its text inline.
  write_zip(file("values.xlsx"),
            {{"xl/sharedStrings.xml", R"(<sst><si><t>GAPDH 内参</t></si><si><t>β-actin</t></si></sst>)"},
             {"xl/worksheets/sheet1.xml",
              R"(<worksheet><sheetData><row><c r="A1" t="s"><v>0</v></c><c r="B1"><v>730419</v></c>)"
              R"(<c r="C1" t="inlineStr"><is><t>批号 Q7788</t></is></c></row></sheetData></worksheet>)"}});
  write_zip(file("talk.pptx"), {{"ppt/slides/slide1.xml", R"(<p:sld><a:p><a:r><a:t>流式细胞术 gating</a:t></a:r></a:p></p:sld>)"}});
  // The reference &#x5242; stands for 剂, so the query 封片剂 below matches only if character
  // references are decoded.
  write_zip(file("protocol.odt"),
            {{"content.xml", R"(<office:document-content><text:p>DAPI 复染</text:p><text:p>封片&#x5242;</text:p></office:document-content>)"}});
  // Line breaks are put both between Latin words and inside a Chinese one. The queries need the
  // first read as a space ("Western Blot 结果") and the second as nothing (抗体稀释).
  write_pdf(file("scan.pdf"), {"第一页 Western\nBlot 结果\n抗体\n稀释", "Second page: densitometry"});
  write_tiff(file("cells.tif"),
             R"(<?xml version="1.0"?><OME><Image Name="HeLa 共聚焦"><Pixels><Channel Name="Alexa488"/></Pixels></Image></OME>)");

  Json items = Json::array();
  for (const char* name : {"notes.txt", "plate.csv", "record.md", "meta.json", "report.docx", "values.xlsx",
                           "talk.pptx", "protocol.odt", "scan.pdf", "cells.tif"})
    items.push_back({{"key", std::string("c:") + name}, {"kind", "content"}, {"project", "p1"}, {"path", file(name)}});
  const Json done = update(items, {{"full", true}});
  EXPECT_EQ(done["indexed"], 10);
  EXPECT_TRUE(done["failed"].empty()) << done["failed"].dump();

  const std::vector<std::pair<std::string, std::string>> cases = {
      {"siakt1", "c:notes.txt"},      {"抗体稀释", "c:notes.txt"},  // a Chinese word broken over a line
      {"western blot", "c:notes.txt"}, {"L2301456", "c:plate.csv"},     {"pEGFP", "c:record.md"},
      {"王小明", "c:meta.json"},         {"AKT1 in", "c:report.docx"},  // runs joined without a space
      {"印迹 & 定", "c:report.docx"},    {"GAPDH 内参", "c:values.xlsx"},  {"730419", "c:values.xlsx"},
      {"Q7788", "c:values.xlsx"},       {"细胞术", "c:talk.pptx"},       {"封片剂", "c:protocol.odt"},
      {"densitometry", "c:scan.pdf"},   {"抗体稀释", "c:scan.pdf"},      {"共聚焦", "c:cells.tif"},
      {"Alexa488", "c:cells.tif"},
  };
  // Looks for the key among the hits instead of demanding it alone, since a needle may be in
  // several files: 抗体稀释 is in both notes.txt and scan.pdf.
  for (const auto& [needle, key] : cases) {
    const auto found = keys(query(Json::array({needle})));
    EXPECT_NE(std::find(found.begin(), found.end(), key), found.end()) << needle << " not found in " << key;
  }
  // The index a cell of a shared string holds is not text.
  const auto zero = query(Json::array({"Western Blot 结果"}));
  // In notes.txt "Western Blot" is followed by "done", so the full phrase belongs to the PDF
  // alone.
  EXPECT_EQ(keys(zero), std::vector<std::string>{"c:scan.pdf"});
  // The marked snippet of a hit.
  const auto hit = query(Json::array({"siAKT1"}))["hits"][0]["snippet"].get<std::string>();
  // \x02 and \x03 enclose the match. A hex escape swallows every hex digit after it; "s" is none,
  // but a needle starting with A to F or a digit would need the literal split in two.
  EXPECT_NE(hit.find("\x02siAKT1\x03"), std::string::npos) << hit;
}

TEST_F(SearchIndexTest, TextBeyondTheCapIsLeftOut) {
  fs::create_directories(root);
  std::vector<std::string> pages;
  std::string filler;
  // One filler is 870 bytes, so the 61 pages that carry it come to about 53 KB, over three times
  // the cap of 16 KB.
  for (int i = 0; i < 40; ++i) filler += "cell passage lorem " + std::to_string(i) + " ";
  pages.push_back("FIRSTPAGEMARK " + filler);
  for (int i = 0; i < 60; ++i) pages.push_back(filler);
  pages.push_back("LASTPAGEMARK");
  write_pdf(file("big.pdf"), pages);
  constexpr std::size_t cap = 16 * 1024;
  auto text = file_text(file("big.pdf"), TextKind::Pdf, cap);
  ASSERT_TRUE(text) << text.error();
  EXPECT_LE(text->size(), cap);
  // The lower bound shows that the text is filled up to the cap and not dropped from the last
  // whole page.
  EXPECT_GT(text->size(), cap - 64);
  EXPECT_NE(text->find("FIRSTPAGEMARK"), std::string::npos);
  EXPECT_EQ(text->find("LASTPAGEMARK"), std::string::npos);
  // A cut never splits a character.
  std::string chinese(cap, 'x');
  // Only one byte is left before the cap and 抗 takes three in UTF-8, so the character goes
  // entirely and 16383 bytes remain.
  std::ofstream(file("wide.txt")) << std::string(cap - 1, 'a') << "抗体";
  auto wide = file_text(file("wide.txt"), TextKind::Plain, cap);
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->size(), cap - 1);
}

// Gives an item of project p1 and experiment e1; extra can add fields such as label or replace
// these defaults.
Json record(const std::string& key, const std::string& kind, const std::string& text, const std::string& stamp,
            Json extra = Json::object()) {
  Json j{{"key", key}, {"kind", kind}, {"text", text}, {"stamp", stamp}, {"project", "p1"}, {"exp", "e1"}};
  j.update(extra);
  return j;
}

// One index goes through all the steps, so their order matters: each starts from what the one
// before left behind.
TEST_F(SearchIndexTest, EditsDeletionsAndNewFilesShowInTheNextQuery) {
  fs::create_directories(root);
  update(Json::array({record("e1:f0", "field", "抗体: GAPDH", "1", {{"label", "抗体"}}),
                      record("e1:body", "body", "Sample HeLa-siAKT1-3 lysed", "1"),
                      record("e2:body", "body", "Other HeLa experiment", "1", {{"exp", "e2"}})}),
         {{"full", true}});
  EXPECT_EQ(keys(query(Json::array({"siAKT1"}))), std::vector<std::string>{"e1:body"});

  // An edit: the old text is gone, the new one is found.
  update(Json::array({record("e1:body", "body", "Sample shAKT1 lysed", "2")}));
  EXPECT_TRUE(keys(query(Json::array({"siAKT1"}))).empty());
  EXPECT_EQ(keys(query(Json::array({"shAKT1"}))), std::vector<std::string>{"e1:body"});
  // A deletion (the experiment went to the trash): named, or left out of a whole sync.
  update(Json::array(), {{"removed", Json::array({"e2:body"})}});
  EXPECT_TRUE(keys(query(Json::array({"Other"}))).empty());
  update(Json::array({record("e1:body", "body", "Sample shAKT1 lysed", "2")}), {{"full", true}});
  // GAPDH was only in e1:f0, which the full list just sent no longer names.
  EXPECT_TRUE(keys(query(Json::array({"GAPDH"}))).empty());
  // A new archive batch.
  std::ofstream(file("TR_WB_01.csv")) << "lane,ratio\nFLAG-tag,0.61\n";
  update(Json::array({{{"key", "c:f9"}, {"kind", "content"}, {"project", "p1"}, {"exp", "e1"}, {"file", "f9"},
                       {"fileKind", "sheet"}, {"path", file("TR_WB_01.csv")}}}));
  EXPECT_EQ(keys(query(Json::array({"FLAG-tag"}))), std::vector<std::string>{"c:f9"});
  // An unchanged file is not read again; a changed one is.
  const Json same = update(Json::array({{{"key", "c:f9"}, {"kind", "content"}, {"path", file("TR_WB_01.csv")}}}));
  // The item now lacks exp and fileKind, yet the file still counts as unchanged.
  EXPECT_EQ(same["unchanged"], 1);
  std::ofstream(file("TR_WB_01.csv")) << "lane,ratio\nMyc-tag,0.7\n";
  // Two writes in quick succession can get the same time on a coarse file clock; moving it five
  // seconds on makes the change certain to show.
  fs::last_write_time(file("TR_WB_01.csv"), fs::last_write_time(file("TR_WB_01.csv")) + std::chrono::seconds(5));
  update(Json::array({{{"key", "c:f9"}, {"kind", "content"}, {"project", "p1"}, {"path", file("TR_WB_01.csv")}}}));
  EXPECT_TRUE(keys(query(Json::array({"FLAG-tag"}))).empty());
  EXPECT_EQ(keys(query(Json::array({"Myc-tag"}))), std::vector<std::string>{"c:f9"});
  // Its experiment's date moved (the page's stamp with it): the file is indexed under the new one.
  update(Json::array({{{"key", "c:f9"}, {"kind", "content"}, {"project", "p1"}, {"date", "2027-01-04"}, {"stamp", "m2"},
                       {"path", file("TR_WB_01.csv")}}}));
  // The file itself was not touched: only the item's date and stamp differ, and 2027-01-04 passes
  // the filter only if the new date was stored.
  EXPECT_EQ(keys(query(Json::array({"Myc-tag"}), {{"from", "2027-01-01"}})), std::vector<std::string>{"c:f9"});
  // A file that is not there is named, and asked for again.
  const Json missing = update(Json::array({{{"key", "c:gone"}, {"kind", "content"}, {"path", file("gone.pdf")}}}));
  // One unreadable file does not fail the command: the update succeeds and lists the item under
  // failed with its kind.
  ASSERT_EQ(missing["failed"].size(), 1U);
  EXPECT_EQ(missing["failed"][0]["kind"], "not_found");
}

TEST_F(SearchIndexTest, FieldsShortWordsAndFilters) {
  // The two fields differ in label, tpl and date. The body begins with 400 filler letters to count
  // as a long text, and f1 lies in project p2, so each filter has something to leave out.
  update(Json::array({record("e1:f0", "field", "抗体: GAPDH", "1", {{"label", "抗体"}, {"tpl", "wb"}, {"date", "2026-11-13"}}),
                      record("e1:f1", "field", "一抗: GAPDH", "1", {{"label", "一抗"}, {"tpl", "if"}, {"date", "2026-10-01"}}),
                      record("e1:body", "body", std::string(400, 'x') + " GAPDH GA 抗", "1",
                             {{"tpl", "wb"}, {"date", "2026-11-13"}}),
                      record("f1", "file", "TR_WB_01.png\ngel.png", "1", {{"fileKind", "img"}, {"project", "p2"}})}),
         {{"full", true}});
  // Searches by field alone, with no terms. Labels given together are alternatives: 抗体 and 一抗 find
  // both records, and gapdh in lower case matches GAPDH.
  const auto fields = [&](Json labels, const std::string& value) {
    return keys(query(Json::array(), {{"fields", Json::array({{{"labels", labels}, {"value", value}}})}}));
  };
  EXPECT_EQ(fields({"抗体"}, "GAPDH"), std::vector<std::string>{"e1:f0"});
  EXPECT_EQ(fields({"抗体", "一抗"}, "gapdh").size(), 2U);
  EXPECT_TRUE(fields({"二抗"}, "GAPDH").empty());
  // One or two characters: the short texts (names, fields), not the long ones.
  auto shorts = keys(query(Json::array({"抗"})));
  std::sort(shorts.begin(), shorts.end());
  // The body contains 抗 as well, but as a long text it is passed over for so short a term.
  EXPECT_EQ(shorts, (std::vector<std::string>{"e1:f0", "e1:f1"}));
  EXPECT_EQ(query(Json::array({"GA"}))["hits"][0]["snippet"].get<std::string>().find("\x02GA\x03") != std::string::npos, true);
  // Filters.
  EXPECT_EQ(keys(query(Json::array({"GAPDH"}), {{"tpl", "if"}})), std::vector<std::string>{"e1:f1"});
  // Two records are dated 2026-11-13; e1:f1, of 2026-10-01, falls before the range.
  EXPECT_EQ(keys(query(Json::array({"GAPDH"}), {{"from", "2026-11-01"}, {"to", "2026-11-30"}})).size(), 2U);
  EXPECT_EQ(keys(query(Json::array({"png"}), {{"fileKind", "img"}, {"project", "p2"}})), std::vector<std::string>{"f1"});
  EXPECT_TRUE(keys(query(Json::array({"png"}), {{"project", "p1"}})).empty());
  EXPECT_EQ(query(Json::array({"GAPDH"}))["total"], 3);
}

// The stored text contains the same quotes, operators and SQL as the queries, so taking them
// literally can be told from obeying them.
TEST_F(SearchIndexTest, QuerySyntaxIsOnlyWords) {
  update(Json::array({record("a", "body", R"(say "hello" OR NEAR(x y) col:val * 'it''s' -- ; DROP TABLE items)", "1")}),
         {{"full", true}});
  // These need only be answered without an error; whether they hit anything is not checked here.
  for (const char* q : {"\"", "\"hello\"", "OR", "NEAR(x", "col:val", "*", "'it''s'", "-- ;", "DROP TABLE items",
                        "\"); DELETE FROM items; --", "a\" OR \"b", "^sa", "x AND", "(((", "{body}"}) {
    auto r = call_now(dispatcher, "search_query", {{"root", root}, {"terms", Json::array({q})}});
    ASSERT_TRUE(r) << q << ": " << r.error();
  }
  EXPECT_EQ(keys(query(Json::array({"\"hello\" OR"}))), std::vector<std::string>{"a"});
  EXPECT_EQ(keys(query(Json::array({"DROP TABLE items"}))), std::vector<std::string>{"a"});
  // Read as an operator, OR would find the record through hello; as plain words the phrase occurs
  // nowhere.
  EXPECT_TRUE(keys(query(Json::array({"hello OR nothing"}))).empty());
  // Each term is put in quotes with inner quotes doubled, so a"b becomes "a""b" and NOT is a mere
  // word. The two-character xy is left out of the expression.
  EXPECT_EQ(fts_expression({"a\"b", "NOT", "xy"}), "\"a\"\"b\" AND \"NOT\"");
  // The index is whole after it all.
  EXPECT_EQ(keys(query(Json::array({"hello"}))), std::vector<std::string>{"a"});
}

// The index is damaged in three ways: deleted, overwritten whole, and overwritten in the middle.
// Each time the query must succeed with no hits and a new generation, which is the caller's sign
// to send everything again.
TEST_F(SearchIndexTest, ALostOrSpoiltIndexIsMadeAnew) {
  const Json first = update(Json::array({record("a", "body", "Western Blot 第 3 次", "1")}), {{"full", true}});
  const std::string generation = first["generation"];
  EXPECT_EQ(query(Json::array({"Western"}))["generation"], generation);

  fs::remove(index_file);
  // SQLite's side files go along with the database, so that nothing of the old one is left to be
  // matched with the new. Removing a file that does not exist is no error.
  fs::remove(index_file.string() + "-wal");
  fs::remove(index_file.string() + "-shm");
  const Json lost = query(Json::array({"Western"}));
  EXPECT_TRUE(lost["hits"].empty());
  EXPECT_NE(lost["generation"], generation);  // the page sends everything again
  update(Json::array({record("a", "body", "Western Blot 第 3 次", "1")}), {{"full", true}});
  EXPECT_EQ(keys(query(Json::array({"第 3 次"}))), std::vector<std::string>{"a"});

  // The query serves only to read the generation of the rebuilt index, to compare with after the
  // next damage.
  const std::string before = query(Json::array({"x"}))["generation"];
  for (const char* suffix : {"-wal", "-shm"}) fs::remove(index_file.string() + suffix);
  std::ofstream(index_file, std::ios::binary | std::ios::trunc) << std::string(8192, '\x5a');
  const Json spoilt = query(Json::array({"Western"}));
  EXPECT_TRUE(spoilt["hits"].empty());
  EXPECT_NE(spoilt["generation"], before);
  const Json again = update(Json::array({record("a", "body", "Western Blot 第 3 次", "1")}), {{"full", true}});
  // The record has the same stamp as before, yet it is indexed and not skipped, because the new
  // index knows nothing of earlier stamps.
  EXPECT_EQ(again["indexed"], 1);
  EXPECT_EQ(keys(query(Json::array({"Western"}))), std::vector<std::string>{"a"});

  // Spoilt inside, after this process checked it whole: the statement that
  // meets the damage has it made anew.
  Json many = Json::array();
  // 400 records of over 600 bytes make some 240 KB of text, enough for the damage below to hit
  // many pages.
  for (int i = 0; i < 400; ++i)
    many.push_back(record("k" + std::to_string(i), "body", std::string(600, 'a' + i % 26) + " Western", "1"));
  const std::string whole = update(many, {{"full", true}})["generation"];
  const auto size = fs::file_size(index_file);
  // The overwrite length is size - 16384, which would wrap around to a huge number for a smaller
  // file.
  ASSERT_GT(size, 64U * 1024U);
  {
    // Opened for reading and writing without truncation, so the bytes not overwritten stay as they
    // are.
    std::fstream f(index_file, std::ios::in | std::ios::out | std::ios::binary);
    // The first and the last 8192 bytes survive. The file still begins like a valid database, and
    // the damage is met only when a statement reads further in.
    f.seekp(8192);
    f << std::string(size - 16384, '\x5a');
  }
  const Json damaged = query(Json::array({"Western"}));
  EXPECT_NE(damaged["generation"], whole);
  EXPECT_TRUE(damaged["hits"].empty());
}

// The four inputs are an item without a key, one with an empty key, a text that is a number, and
// items that are no list. All must be refused as invalid, the kind by which a caller tells bad
// input from other failures.
TEST_F(SearchIndexTest, BadItemsAreRefusedWithAKind) {
  for (Json items : {Json::array({{{"kind", "body"}}}), Json::array({{{"key", ""}, {"kind", "body"}}}),
                     Json::array({{{"key", "a"}, {"kind", "body"}, {"text", 5}}}), Json("x")}) {
    auto r = call_now(dispatcher, "search_update", {{"root", root}, {"items", items}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, FailureKind::invalid) << items.dump();
  }
}

}  // namespace
}  // namespace pellum
