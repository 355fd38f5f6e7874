// The native menu bar as data, and what choosing one of its items means. The
// shell only turns this table into widgets and the decisions into calls, so
// everything here is checked without a display.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pellum {

// Items whose action belongs to the platform rather than to the program.
enum class PlatformItem { CloseWindow, FullScreen, Undo, Redo, Cut, Copy, Paste, SelectAll };

struct MenuEntry {
  enum class Kind { Item, Submenu, Separator, Platform };

  Kind kind = Kind::Separator;
  std::string_view id;                                // Item: lower-case letters and hyphens
  std::string_view label;                             // Item, Submenu, Platform
  std::string_view shortcut;                          // Item: "CmdOrCtrl+N" or empty
  PlatformItem platform = PlatformItem::CloseWindow;  // Platform only
  std::vector<MenuEntry> entries;                     // Submenu only
};

// The whole menu bar, top-level submenus in order. Built once; never changes.
[[nodiscard]] const std::vector<MenuEntry>& menu_bar_entries();

// True for a text made only of a-z and "-", neither empty nor longer than 64:
// such an id can sit inside a quoted script without escaping.
[[nodiscard]] bool is_menu_id(std::string_view id);

// "CmdOrCtrl+N" → "<Control>n" (GTK's accelerator syntax). Empty when the text
// is not a modifier list ending in one letter or digit.
[[nodiscard]] std::string gtk_accelerator_text(std::string_view shortcut);

// The shortcut a platform item shows in the menu, in GTK's syntax. These are
// the keys the page's editor already understands; the menu only displays them.
[[nodiscard]] std::string_view platform_shortcut_hint(PlatformItem item);

enum class MenuAction { About, OpenManual, OpenWebsite, Reload, CheckUpdate, ForwardToPage, Ignore };

// What the host does when the custom item with this id is chosen. An id that
// is not a well-formed menu id is ignored rather than passed to the page.
[[nodiscard]] MenuAction menu_action(std::string_view id);

inline constexpr std::string_view kAboutTitle = "关于 Pellum Lab";
inline constexpr std::string_view kAboutButton = "确定";

// "Pellum Lab v0.1.19\n实验数据管理与自动归档\n\n官网：<site>"
[[nodiscard]] std::string about_text(std::string_view site);

// <site>/manual/
[[nodiscard]] std::string manual_address(std::string_view site);

}  // namespace pellum
