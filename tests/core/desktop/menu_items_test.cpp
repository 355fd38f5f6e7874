#include "core/desktop/menu_items.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/bridge/page_scripts.h"

namespace pellum {
namespace {

// One line per entry, indented by depth, so the whole bar compares as a picture:
//   "item new-project 新建课题 CmdOrCtrl+N", "---", "platform 2 全屏", "submenu 导出当前课题"
std::vector<std::string> outline(const std::vector<MenuEntry>& entries, int depth = 0) {
  std::vector<std::string> lines;
  const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
  for (const auto& e : entries) {
    switch (e.kind) {
      case MenuEntry::Kind::Separator:
        lines.push_back(indent + "---");
        break;
      case MenuEntry::Kind::Item: {
        std::string line = indent + "item " + std::string(e.id) + " " + std::string(e.label);
        if (!e.shortcut.empty()) line += " " + std::string(e.shortcut);
        lines.push_back(line);
        break;
      }
      case MenuEntry::Kind::Platform:
        lines.push_back(indent + "platform " + std::to_string(static_cast<int>(e.platform)) + " " +
                        std::string(e.label));
        break;
      case MenuEntry::Kind::Submenu: {
        lines.push_back(indent + "submenu " + std::string(e.label));
        auto inner = outline(e.entries, depth + 1);
        lines.insert(lines.end(), inner.begin(), inner.end());
        break;
      }
    }
  }
  return lines;
}

void collect_items(const std::vector<MenuEntry>& entries, std::vector<const MenuEntry*>& out) {
  for (const auto& e : entries) {
    if (e.kind == MenuEntry::Kind::Item) out.push_back(&e);
    if (e.kind == MenuEntry::Kind::Submenu) collect_items(e.entries, out);
  }
}

std::string platform_line(PlatformItem p, const char* label, int depth) {
  return std::string(static_cast<std::size_t>(depth) * 2, ' ') + "platform " + std::to_string(static_cast<int>(p)) +
         " " + label;
}

TEST(MenuBar, HoldsEveryEntryInOrder) {
  const std::vector<std::string> expected = {
      "submenu 文件",
      "  item new-project 新建课题 CmdOrCtrl+N",
      "  ---",
      "  item choose-root 切换数据目录...",
      "  submenu 导出当前课题",
      "    item export-all 选择格式导出...",
      "    ---",
      "    item export-pdf 导出为 PDF（另存为）...",
      "    item export-word 导出为 Word (.doc)...",
      "    item export-excel 导出为 Excel (.xls)...",
      "    ---",
      "    item export-eln 导出 .eln...",
      "    item export-eln-all 导出全部课题 (.eln)...",
      "  item import-eln 导入 .eln...",
      "  item verify-archive 校验归档...",
      "  item restore-history 从历史恢复…",
      "  ---",
      platform_line(PlatformItem::CloseWindow, "退出", 1),
      "submenu 编辑",
      platform_line(PlatformItem::Undo, "撤销", 1),
      platform_line(PlatformItem::Redo, "重做", 1),
      "  ---",
      platform_line(PlatformItem::Cut, "剪切", 1),
      platform_line(PlatformItem::Copy, "复制", 1),
      platform_line(PlatformItem::Paste, "粘贴", 1),
      platform_line(PlatformItem::SelectAll, "全选", 1),
      "submenu 视图",
      platform_line(PlatformItem::FullScreen, "全屏", 1),
      "  ---",
      "  item reload 刷新 CmdOrCtrl+R",
      "  ---",
      "  submenu 主题",
      "    item theme-light 浅色",
      "    item theme-dark 深色",
      "  submenu 语言",
      "    item lang-zh 简体中文",
      "    item lang-en English",
      "submenu 帮助",
      "  item check-update 检测更新... CmdOrCtrl+U",
      "  item support 在线客服",
      "  item manual 产品手册",
      "  item website 访问官网",
      "  ---",
      "  item about 关于 Pellum Lab",
  };
  EXPECT_EQ(outline(menu_bar_entries()), expected);
}

TEST(MenuBar, ItemIdsAreUniqueWellFormedAndSafeInTheMenuScript) {
  std::vector<const MenuEntry*> items;
  collect_items(menu_bar_entries(), items);
  ASSERT_EQ(items.size(), 21u);
  std::set<std::string_view> seen;
  for (const auto* e : items) {
    EXPECT_TRUE(is_menu_id(e->id)) << e->id;
    EXPECT_TRUE(seen.insert(e->id).second) << "duplicate id " << e->id;
    // The id reaches the page's menu call as it is, one string literal.
    EXPECT_EQ(page_call(PageMethod::Menu, std::string(e->id)),
              "window.pellumPage && window.pellumPage.menu && window.pellumPage.menu(\"" + std::string(e->id) + "\");");
    // Every shortcut the table names must be one the shell can bind.
    if (!e->shortcut.empty()) {
      EXPECT_FALSE(gtk_accelerator_text(e->shortcut).empty()) << e->shortcut;
    }
  }
}

TEST(MenuBar, EveryIdHasTheDocumentedAction) {
  struct Case {
    std::string_view id;
    MenuAction action;
  };
  const std::string too_long(65, 'a');
  const std::vector<Case> cases = {
      {"about", MenuAction::About},
      {"manual", MenuAction::OpenManual},
      {"website", MenuAction::OpenWebsite},
      {"reload", MenuAction::Reload},
      {"check-update", MenuAction::CheckUpdate},
      {"support", MenuAction::ForwardToPage},
      {"new-project", MenuAction::ForwardToPage},
      {"choose-root", MenuAction::ForwardToPage},
      {"restore-history", MenuAction::ForwardToPage},
      {"export-all", MenuAction::ForwardToPage},
      {"export-pdf", MenuAction::ForwardToPage},
      {"export-word", MenuAction::ForwardToPage},
      {"export-excel", MenuAction::ForwardToPage},
      {"verify-archive", MenuAction::ForwardToPage},
      {"theme-light", MenuAction::ForwardToPage},
      {"theme-dark", MenuAction::ForwardToPage},
      {"lang-zh", MenuAction::ForwardToPage},
      {"lang-en", MenuAction::ForwardToPage},
      {"some-future-item", MenuAction::ForwardToPage},
      // Anything that could break out of the quoted id in the page script is dropped.
      {"", MenuAction::Ignore},
      {"x\");alert(1);//", MenuAction::Ignore},
      {"New-Project", MenuAction::Ignore},
      {"lang_en", MenuAction::Ignore},
      {"about ", MenuAction::Ignore},
      {std::string_view("about\0", 6), MenuAction::Ignore},
      {too_long, MenuAction::Ignore},
  };
  for (const auto& c : cases) EXPECT_EQ(menu_action(c.id), c.action) << "id: " << c.id;
}

TEST(MenuBar, ShortcutsBecomeGtkAccelerators) {
  struct Case {
    std::string_view shortcut;
    std::string accelerator;
  };
  const std::vector<Case> cases = {
      {"CmdOrCtrl+N", "<Control>n"},
      {"CmdOrCtrl+R", "<Control>r"},
      {"CmdOrCtrl+U", "<Control>u"},
      {"CommandOrControl+Shift+z", "<Control><Shift>z"},
      {"Ctrl+Alt+7", "<Control><Alt>7"},
      {"", ""},
      {"N", ""},            // a shortcut needs a modifier
      {"CmdOrCtrl+", ""},   // and a key
      {"CmdOrCtrl+F5", ""}, // only single letters and digits are understood
      {"Hyper+N", ""},
      {"CmdOrCtrl+<", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(gtk_accelerator_text(c.shortcut), c.accelerator) << c.shortcut;
}

TEST(MenuBar, EditItemsShowTheEditorsKeysAndTheOthersShowNone) {
  EXPECT_EQ(platform_shortcut_hint(PlatformItem::Undo), "<Control>z");
  EXPECT_EQ(platform_shortcut_hint(PlatformItem::Redo), "<Control><Shift>z");
  EXPECT_EQ(platform_shortcut_hint(PlatformItem::Copy), "<Control>c");
  EXPECT_EQ(platform_shortcut_hint(PlatformItem::SelectAll), "<Control>a");
  EXPECT_EQ(platform_shortcut_hint(PlatformItem::CloseWindow), "");
  EXPECT_EQ(platform_shortcut_hint(PlatformItem::FullScreen), "");
}

TEST(MenuBar, AboutTextAndManualAddressFollowTheSite) {
  const std::string version = PELLUM_PROJECT_VERSION;
  EXPECT_EQ(about_text("https://www.pellumlab.com"),
            "Pellum Lab v" + version + "\n实验数据管理与自动归档\n\n官网：https://www.pellumlab.com");
  EXPECT_EQ(about_text("http://127.0.0.1:8123"), "Pellum Lab v" + version + "\n实验数据管理与自动归档\n\n官网：http://127.0.0.1:8123");
  EXPECT_EQ(manual_address("https://www.pellumlab.com"), "https://www.pellumlab.com/manual/");
}

}  // namespace
}  // namespace pellum
