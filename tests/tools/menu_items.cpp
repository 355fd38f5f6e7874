// Writes the native menu bar's items as the host builds them, one JSON array
// of {id, label, action}, so the page's tests can choose each one as the host
// would pass it on ("page": the page's menu call) without a copy of the table.
#include <iostream>

#include "core/base/result.h"
#include "core/desktop/menu_items.h"

namespace {

const char* action_name(pellum::MenuAction action) {
  switch (action) {
    case pellum::MenuAction::About: return "about";
    case pellum::MenuAction::OpenManual: return "manual";
    case pellum::MenuAction::OpenWebsite: return "website";
    case pellum::MenuAction::Reload: return "reload";
    case pellum::MenuAction::CheckUpdate: return "check-update";
    case pellum::MenuAction::ForwardToPage: return "page";
    case pellum::MenuAction::Ignore: return "ignore";
  }
  return "ignore";
}

void collect(const std::vector<pellum::MenuEntry>& entries, pellum::Json& out) {
  for (const auto& e : entries) {
    if (e.kind == pellum::MenuEntry::Kind::Item)
      out.push_back({{"id", e.id}, {"label", e.label}, {"action", action_name(pellum::menu_action(e.id))}});
    if (e.kind == pellum::MenuEntry::Kind::Submenu) collect(e.entries, out);
  }
}

}  // namespace

int main() {
  pellum::Json items = pellum::Json::array();
  collect(pellum::menu_bar_entries(), items);
  std::cout << items.dump() << '\n';
  return 0;
}
