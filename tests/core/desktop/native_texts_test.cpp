// The native parts' language and theme: the English table covers every text
// the menu bar, the native dialogs the commands open, the About box and the
// close confirmation show, and the page's set_appearance command reaches the host.
#include "core/desktop/native_texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "core/bridge/dispatcher.h"
#include "core/desktop/appearance_commands.h"
#include "core/desktop/menu_items.h"
#include "core/desktop/message_boxes.h"
#include "core/program_state.h"
#include "support/call_now.h"
#include "support/fake_host.h"

namespace pellum {
namespace {

// The cast matters where char is signed: the bytes of Chinese text would be negative there,
// compare below 0x80 and pass as ASCII. An empty text passes too, so callers check for that
// separately.
bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Gathers the labels of items, platform entries and submenus at every depth. It recurses without
// looking at the kind, and an entry with no children ends the descent. The views point into the
// entries' labels, so the labels must outlive out.
void collect_labels(const std::vector<MenuEntry>& entries, std::vector<std::string_view>& out) {
  for (const auto& entry : entries) {
    if (entry.kind != MenuEntry::Kind::Separator) out.push_back(entry.label);
    collect_labels(entry.entries, out);
  }
}

// The texts a person reads in a native part: an English form without a Chinese
// character, the Chinese as it is, and the way back from what is shown.
void expect_english_form(std::string_view text) {
  const std::string english = native_text(text, UiLanguage::English);
  EXPECT_TRUE(is_ascii(english)) << text << " -> " << english;
  EXPECT_FALSE(english.empty()) << text;
  EXPECT_EQ(native_text(text, UiLanguage::Chinese), text);
  // A scripted answer may name a button by what it shows.
  EXPECT_EQ(chinese_for_shown(english, UiLanguage::English), text) << english;
}

TEST(NativeTexts, EveryMenuLabelHasAnEnglishForm) {
  std::vector<std::string_view> shown;
  collect_labels(menu_bar_entries(), shown);
  ASSERT_FALSE(shown.empty());
  for (std::string_view text : shown) expect_english_form(text);
  for (const auto& [zh, en] : native_text_table()) EXPECT_TRUE(is_ascii(en)) << zh;

  EXPECT_EQ(native_text("不在表里", UiLanguage::English), "不在表里");
  EXPECT_EQ(chinese_for_shown("Quit", UiLanguage::Chinese), "Quit");
}

// Every native dialog the page's commands open, as the commands ask for it:
// its title, and a filter name the host writes itself, have English forms.
TEST(NativeTexts, EveryDialogACommandOpensHasAnEnglishTitle) {
  testing::FakeHost host;
  ProgramState state;
  Dispatcher dispatcher(host, [](std::function<void()> task) { task(); });
  register_all_commands(dispatcher, state);
  const Json crate = {{"@graph",
                       {{{"@id", "ro-crate-metadata.json"}, {"@type", "CreativeWork"}, {"about", {{"@id", "./"}}}},
                        {{"@id", "./"}, {"@type", "Dataset"}}}}};
  const std::string page_filter = "Page filter";
  const std::pair<const char*, Json> calls[] = {
      {"pick_folder", Json::object()},
      {"pick_files", Json::object()},
      {"export_file", {{"content", "x"}, {"defaultName", "a.csv"}, {"filterName", page_filter}, {"ext", "csv"}}},
      {"export_pdf", {{"defaultName", "a.pdf"}, {"blocks", Json::array()}}},
      {"export_xlsx", {{"defaultName", "a.xlsx"}, {"filterName", page_filter}, {"sheets", {{{"name", "S"}, {"columns", {{{"header", "A"}}}}, {"rows", Json::array()}}}}}},
      {"eln_export",
       {{"defaultName", "a.eln"}, {"filterName", page_filter}, {"top", "P"}, {"crate", crate},
        {"files", Json::array()}, {"job", "j"}}},
      {"eln_open", {{"filterName", page_filter}}},
  };
  for (const auto& [name, args] : calls) {
    const std::size_t asked = host.dialog_titles.size() + host.save_requests.size();
    const auto reply = testing::call_now(dispatcher, name, args);
    ASSERT_TRUE(reply) << name << ": " << reply.error();
    EXPECT_EQ(host.dialog_titles.size() + host.save_requests.size(), asked + 1) << name << " opened its dialog";
  }
  std::vector<std::string> shown = host.dialog_titles;
  for (const auto& request : host.save_requests) {
    shown.push_back(request.title);
    if (request.filter_name != page_filter) shown.push_back(request.filter_name);
  }
  for (const auto& text : shown) expect_english_form(text);
}

// The host's own message boxes: the close question (with and without a batch
// running) and the About box.
TEST(NativeTexts, EveryMessageBoxTextHasAnEnglishForm) {
  for (bool copying : {false, true}) {
    const MessageBoxRequest box = close_confirmation(copying);
    expect_english_form(box.title);
    expect_english_form(box.message);
    for (const auto& button : box.buttons) expect_english_form(button);
  }
  expect_english_form(kAboutTitle);
  expect_english_form(kAboutButton);
}

TEST(NativeTexts, AboutTextInBothLanguages) {
  const std::string version = PELLUM_PROJECT_VERSION;
  EXPECT_EQ(localized_about_text("https://site.example", UiLanguage::Chinese),
            "Pellum Lab v" + version + "\n实验数据管理与自动归档\n\n官网：https://site.example");
  EXPECT_EQ(localized_about_text("https://site.example", UiLanguage::English),
            "Pellum Lab v" + version + "\nLab data management and automatic archiving\n\nWebsite: https://site.example");
}

TEST(SetAppearance, ThePageChoiceReachesTheHost) {
  testing::FakeHost host;
  Dispatcher dispatcher(host, [](std::function<void()> task) { task(); });
  register_appearance_commands(dispatcher);
  auto call = [&](const Json& args) { return testing::call_now(dispatcher, "set_appearance", args); };

  struct Case {
    Json args;
    std::optional<Appearance> applied;  // nothing: refused, appearance unchanged
  };
  const Case cases[] = {
      {{{"lang", "en"}, {"theme", "dark"}}, Appearance{UiLanguage::English, UiTheme::Dark}},
      {{{"lang", "zh"}, {"theme", "light"}}, Appearance{UiLanguage::Chinese, UiTheme::Light}},
      {{{"lang", "zh"}, {"theme", "dark"}}, Appearance{UiLanguage::Chinese, UiTheme::Dark}},
      {{{"lang", "fr"}, {"theme", "dark"}}, std::nullopt},
      {{{"lang", "en"}, {"theme", "DARK"}}, std::nullopt},
      {{{"lang", "en"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    set_current_appearance({UiLanguage::English, UiTheme::Light});
    const Result<Json> got = call(c.args);
    if (c.applied) {
      EXPECT_TRUE(got) << c.args.dump();
      EXPECT_EQ(current_appearance(), *c.applied) << c.args.dump();
    } else {
      ASSERT_FALSE(got) << c.args.dump();
      EXPECT_TRUE(got.error().text.starts_with("invalid args")) << got.error().text;
      EXPECT_EQ(current_appearance(), (Appearance{UiLanguage::English, UiTheme::Light})) << c.args.dump();
    }
  }
  set_current_appearance({});
}

}  // namespace
}  // namespace pellum
