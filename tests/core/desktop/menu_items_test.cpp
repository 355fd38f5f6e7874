/*
 * Checks the menu bar's table and the functions that interpret its texts. An item's id decides
 * through menu_action whether the host acts itself or passes the id on to the page, and its
 * shortcut is turned into a GTK accelerator. The first test walks the real table and the others
 * use fixed cases. Both lookups signal refusal by a value, Ignore or an empty text, and not by an
 * error.
 */
#include "core/desktop/menu_items.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/bridge/page_scripts.h"

namespace pellum {
namespace {

// Gathers the items depth first, in table order, adding to what out already holds. The pointers
// lead into entries, so they are good only while that table lives.
void collect_items(const std::vector<MenuEntry>& entries, std::vector<const MenuEntry*>& out) {
  for (const auto& e : entries) {
    if (e.kind == MenuEntry::Kind::Item) out.push_back(&e);
    if (e.kind == MenuEntry::Kind::Submenu) collect_items(e.entries, out);
  }
}

// What each item does is the page's (tests/web/app/menu_items.test.mjs chooses
// every item as the host passes it on) or the host's own (tests/e2e/menu.test.mjs).
TEST(MenuBar, ItemIdsAreUniqueWellFormedAndSafeInTheMenuScript) {
  std::vector<const MenuEntry*> items;
  collect_items(menu_bar_entries(), items);
  // With an empty table the loop below would pass without checking anything.
  ASSERT_FALSE(items.empty());
  std::set<std::string_view> seen;
  for (const auto* e : items) {
    EXPECT_TRUE(is_menu_id(e->id)) << e->id;
    // This catches malformed ids only: a well-formed id the host does not know is forwarded to the
    // page, so a misspelt "reload" would still pass here.
    EXPECT_NE(menu_action(e->id), MenuAction::Ignore) << e->id;
    EXPECT_FALSE(e->label.empty()) << e->id;
    // insert reports false in second when the id is already in the set.
    EXPECT_TRUE(seen.insert(e->id).second) << "duplicate id " << e->id;
    // The id reaches the page's menu call as it is, one string literal.
    EXPECT_EQ(page_call(PageMethod::Menu, std::string(e->id)),
              "window.pellumPage && window.pellumPage.menu && window.pellumPage.menu(\"" + std::string(e->id) + "\");");
    // Every shortcut the table names must be one the shell can bind.
    if (!e->shortcut.empty()) {
      // An empty accelerator means the shortcut was not understood. Items without a shortcut are
      // allowed and skipped.
      EXPECT_FALSE(gtk_accelerator_text(e->shortcut).empty()) << e->shortcut;
    }
  }
}

TEST(MenuBar, EveryIdHasTheDocumentedAction) {
  struct Case {
    std::string_view id;
    MenuAction action;
  };
  // All 65 letters are allowed ones, so only the length can be the reason to ignore it. It is a
  // named string because the table below keeps just a view of it.
  const std::string too_long(65, 'a');
  // The row with "about" and a NUL gives its length as 6; without that the view would stop at 5
  // characters and match the real item.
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
  // Both spellings of the command key become <Control>, and the letter is put in lower case, so
  // "CmdOrCtrl+N" gives "<Control>n". An unknown modifier such as Hyper empties the whole result
  // and is not just skipped.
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

// Undo, redo, copy and select all have a key to show; for closing the window and full screen the
// hint is empty.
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
  // The manual's path is appended to a site given without a trailing slash.
  EXPECT_EQ(manual_address("https://www.pellumlab.com"), "https://www.pellumlab.com/manual/");
}

}  // namespace
}  // namespace pellum
