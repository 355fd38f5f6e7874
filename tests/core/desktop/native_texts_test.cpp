// The native parts' language and theme: the English table covers every text
// the menu bar, the About box and the close confirmation show, and the page's
// set_appearance command reaches the host.
#include "core/desktop/native_texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "core/bridge/dispatcher.h"
#include "core/desktop/appearance_commands.h"
#include "core/desktop/menu_items.h"
#include "support/fake_host.h"

namespace pellum {
namespace {

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

void collect_labels(const std::vector<MenuEntry>& entries, std::vector<std::string_view>& out) {
  for (const auto& entry : entries) {
    if (entry.kind != MenuEntry::Kind::Separator) out.push_back(entry.label);
    collect_labels(entry.entries, out);
  }
}

TEST(NativeTexts, EveryShownTextHasAnEnglishFormWithoutChinese) {
  std::vector<std::string_view> shown;
  collect_labels(menu_bar_entries(), shown);
  ASSERT_GT(shown.size(), 30u);
  for (std::string_view text : {"确认关闭 Pellum Lab？", "已归档的数据不会丢失，正在编辑的内容请先保存。", "退出", "取消",
                                "保存", "选择", "选择Pellum Lab 数据目录", "选择要归档的实验数据", "导出文件",
                                "导出 PDF", "PDF 文档"})
    shown.push_back(text);
  shown.push_back(kAboutTitle);
  shown.push_back(kAboutButton);

  for (std::string_view text : shown) {
    const std::string english = native_text(text, UiLanguage::English);
    EXPECT_TRUE(is_ascii(english)) << text << " -> " << english;
    EXPECT_FALSE(english.empty()) << text;
    EXPECT_EQ(native_text(text, UiLanguage::Chinese), text);
    // A scripted answer may name a button by what it shows.
    EXPECT_EQ(chinese_for_shown(english, UiLanguage::English), text) << english;
  }
  for (const auto& [zh, en] : native_text_table()) EXPECT_TRUE(is_ascii(en)) << zh;

  EXPECT_EQ(native_text("不在表里", UiLanguage::English), "不在表里");
  EXPECT_EQ(chinese_for_shown("Quit", UiLanguage::Chinese), "Quit");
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
  auto call = [&](const Json& args) {
    std::optional<Result<Json>> got;
    dispatcher.call("set_appearance", args, [&](Result<Json> r) { got = std::move(r); });
    return *got;
  };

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
