/*
 * Holds the menu bar as a table of entries and decides what a chosen item leads to. Small builders
 * fill one MenuEntry each, build_menu_bar nests them into the tree, and menu_bar_entries hands out
 * the single shared copy. An item's id goes through menu_action, which names a host action,
 * forwards the id to the page or ignores it. The remaining functions derive texts: accelerators in
 * GTK's syntax, shortcut hints, the Chinese About text and the manual's address.
 */
#include "core/desktop/menu_items.h"

#include "core/desktop/app_identity.h"

namespace pellum {
namespace {

// An entry keeps views, not copies, so the texts passed in must outlive the table. build_menu_bar
// passes string literals, which last for the whole run. Labels are also the keys of the English
// table in native_texts.cpp, so a changed label needs the same change there to keep its
// translation.
MenuEntry item(std::string_view id, std::string_view label, std::string_view shortcut = {}) {
  MenuEntry entry;
  entry.kind = MenuEntry::Kind::Item;
  entry.id = id;
  entry.label = label;
  entry.shortcut = shortcut;
  return entry;
}

MenuEntry submenu(std::string_view label, std::vector<MenuEntry> entries) {
  MenuEntry entry;
  entry.kind = MenuEntry::Kind::Submenu;
  entry.label = label;
  entry.entries = std::move(entries);
  return entry;
}

// Relies on Separator being the default kind of a MenuEntry.
MenuEntry separator() { return MenuEntry{}; }

// The id stays empty, so menu_action would answer Ignore for such an entry; its meaning is carried
// by the platform field instead.
MenuEntry platform(PlatformItem which, std::string_view label) {
  MenuEntry entry;
  entry.kind = MenuEntry::Kind::Platform;
  entry.label = label;
  entry.platform = which;
  return entry;
}

// Laid out as the menus appear, one entry or group a line.
// clang-format off
std::vector<MenuEntry> build_menu_bar() {
  return {
      submenu("文件", {item("new-project", "新建课题", "CmdOrCtrl+N"),
                       separator(),
                       item("choose-root", "切换数据目录..."),
                       submenu("导出当前课题", {item("export-all", "选择格式导出..."), separator(),
                                                item("export-pdf", "导出为 PDF（另存为）..."),
                                                item("export-word", "导出为 Word (.doc)..."),
                                                item("export-excel", "导出为 Excel (.xls)..."), separator(),
                                                item("export-eln", "导出 .eln..."),
                                                item("export-eln-all", "导出全部课题 (.eln)...")}),
                       item("import-eln", "导入 .eln..."),
                       item("templates", "实验模板..."),
                       item("verify-archive", "校验归档..."),
                       item("restore-history", "从历史恢复…"),
                       separator(),
                       platform(PlatformItem::CloseWindow, "退出")}),
      submenu("编辑", {platform(PlatformItem::Undo, "撤销"), platform(PlatformItem::Redo, "重做"), separator(),
                       platform(PlatformItem::Cut, "剪切"), platform(PlatformItem::Copy, "复制"),
                       platform(PlatformItem::Paste, "粘贴"), platform(PlatformItem::SelectAll, "全选")}),
      submenu("视图", {platform(PlatformItem::FullScreen, "全屏"),
                       separator(),
                       item("reload", "刷新", "CmdOrCtrl+R"),
                       separator(),
                       submenu("主题", {item("theme-light", "浅色"), item("theme-dark", "深色")}),
                       submenu("语言", {item("lang-zh", "简体中文"), item("lang-en", "English")})}),
      submenu("帮助", {item("check-update", "检测更新...", "CmdOrCtrl+U"), item("support", "在线客服"),
                       item("manual", "产品手册"), item("website", "访问官网"), separator(),
                       item("about", "关于 Pellum Lab")}),
  };
}
// clang-format on

bool is_key_char(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

// The table is built on the first call, and only once even if several threads arrive together. The
// reference stays valid until the program's static objects are destroyed.
const std::vector<MenuEntry>& menu_bar_entries() {
  static const std::vector<MenuEntry> entries = build_menu_bar();
  return entries;
}

// Digits and capitals fail too, so the id of a new menu item has to keep to this alphabet or
// menu_action will ignore it.
bool is_menu_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || c == '-')) return false;
  return true;
}

// Takes one modifier off the front for each plus sign; what is left is the key. "Ctrl+Shift+Z"
// collects "<Control><Shift>", leaves "Z" and gives "<Control><Shift>z". An unknown modifier makes
// the whole result empty rather than being dropped, since the rest would name a different
// shortcut.
std::string gtk_accelerator_text(std::string_view shortcut) {
  std::string modifiers;
  while (true) {
    const std::size_t plus = shortcut.find('+');
    if (plus == std::string_view::npos) break;
    const std::string_view name = shortcut.substr(0, plus);
    // The Control key stands in for Command everywhere but on a Mac.
    if (name == "CmdOrCtrl" || name == "CommandOrControl" || name == "Ctrl" || name == "Control")
      modifiers += "<Control>";
    else if (name == "Shift") modifiers += "<Shift>";
    else if (name == "Alt") modifiers += "<Alt>";
    else return {};
    shortcut.remove_prefix(plus + 1);
  }
  // A bare "N" has no modifier and "Ctrl+F5" leaves two characters, so both give an empty text.
  if (modifiers.empty() || shortcut.size() != 1 || !is_key_char(shortcut[0])) return {};
  char key = shortcut[0];
  // GTK names letter keys in lower case; "<Control>N" would mean Shift+N.
  if (key >= 'A' && key <= 'Z') key = static_cast<char>(key - 'A' + 'a');
  return modifiers + key;
}

std::string_view platform_shortcut_hint(PlatformItem item) {
  switch (item) {
    case PlatformItem::Undo: return "<Control>z";
    case PlatformItem::Redo: return "<Control><Shift>z";
    case PlatformItem::Cut: return "<Control>x";
    case PlatformItem::Copy: return "<Control>c";
    case PlatformItem::Paste: return "<Control>v";
    case PlatformItem::SelectAll: return "<Control>a";
    // These two items show no hint.
    case PlatformItem::CloseWindow:
    case PlatformItem::FullScreen: break;
  }
  return {};
}

// The form of the id is checked first, so whatever reaches ForwardToPage is a short text of a-z
// and hyphens. It need not be in the menu table: "theme-dark" and an unknown but well-formed id
// are both forwarded. An action the host is to handle itself needs its own line here.
MenuAction menu_action(std::string_view id) {
  if (!is_menu_id(id)) return MenuAction::Ignore;
  if (id == "about") return MenuAction::About;
  if (id == "manual") return MenuAction::OpenManual;
  if (id == "website") return MenuAction::OpenWebsite;
  if (id == "reload") return MenuAction::Reload;
  if (id == "check-update") return MenuAction::CheckUpdate;
  return MenuAction::ForwardToPage;
}

// localized_about_text returns this text for Chinese but assembles the English one itself, so a
// change of layout has to be made in both.
std::string about_text(std::string_view site) {
  std::string text = std::string(kProductName) + " v" + std::string(kVersion) + "\n";
  text += "实验数据管理与自动归档\n\n官网：";
  text += site;
  return text;
}

// Nothing is inserted between the two parts, so the slash that separates them must come from one
// of them.
std::string manual_address(std::string_view site) { return std::string(site) + std::string(kManualPath); }

}  // namespace pellum
