#include "shell/menu_bar.h"

#include <gtk/gtk.h>

#include <string>

#include "core/bridge/page_scripts.h"
#include "core/desktop/app_identity.h"
#include "core/desktop/dialog_answers.h"
#include "core/desktop/menu_items.h"
#include "core/desktop/native_texts.h"
#include "core/desktop/opener_failures.h"
#include "core/update/update_check.h"
#include "shell/gobject_ptr.h"

namespace pellum {
namespace {

// What every item's activate handler needs; owned by the menu bar widget.
struct MenuContext {
  MainWindow* window;
  GtkHostServices* services;
  UpdateState* update_state;
  Dispatcher::Spawn spawn;
  GtkAccelGroup* accel_group;  // owned by the main window once added to it
  // Every labelled entry with its Chinese label, for relabelling in another language.
  std::vector<std::pair<GtkMenuItem*, std::string_view>> labelled;
};

GtkWidget* labelled_item(std::string_view label, MenuContext& context) {
  GtkWidget* item = gtk_menu_item_new_with_label(native_text(label, current_appearance().language).c_str());
  context.labelled.emplace_back(GTK_MENU_ITEM(item), label);
  return item;
}

void relabel(MenuContext& context, UiLanguage language) {
  Json shown = Json::array();
  for (const auto& [item, label] : context.labelled) {
    gtk_menu_item_set_label(item, native_text(label, language).c_str());
    shown.push_back(gtk_menu_item_get_label(item));
  }
  // Test builds with scripted dialogs log what the bar now shows, read back from the widgets.
  record_dialog({{"menu", shown}});
}

constexpr const char* kIdKey = "pellum-menu-id";
constexpr const char* kPlatformKey = "pellum-menu-platform";

void on_item_activate(GtkMenuItem* item, gpointer data) {
  const auto* context = static_cast<MenuContext*>(data);
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kIdKey));
  if (id != nullptr) handle_menu_event(id, *context->services, *context->update_state, context->spawn);
}

void run_platform_item(PlatformItem which, const MenuContext& context) {
  WebKitWebView* view = context.window->view();
  // The editing items act on whatever holds the focus in the page, as the keys would.
  auto edit = [view](const char* command) {
    if (view != nullptr) webkit_web_view_execute_editing_command(view, command);
  };
  switch (which) {
    case PlatformItem::CloseWindow: context.window->request_close(); break;
    // Full screen carries no action of the program.
    case PlatformItem::FullScreen: break;
    case PlatformItem::Undo: edit(WEBKIT_EDITING_COMMAND_UNDO); break;
    case PlatformItem::Redo: edit(WEBKIT_EDITING_COMMAND_REDO); break;
    case PlatformItem::Cut: edit(WEBKIT_EDITING_COMMAND_CUT); break;
    case PlatformItem::Copy: edit(WEBKIT_EDITING_COMMAND_COPY); break;
    case PlatformItem::Paste: edit(WEBKIT_EDITING_COMMAND_PASTE); break;
    case PlatformItem::SelectAll: edit(WEBKIT_EDITING_COMMAND_SELECT_ALL); break;
  }
}

void on_platform_activate(GtkMenuItem* item, gpointer data) {
  const auto which = static_cast<PlatformItem>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), kPlatformKey)));
  run_platform_item(which, *static_cast<MenuContext*>(data));
}

Result<void> add_entries(GtkMenuShell* shell, const std::vector<MenuEntry>& entries, MenuContext& context);

Result<GtkWidget*> build_entry(const MenuEntry& entry, MenuContext& context) {
  switch (entry.kind) {
    case MenuEntry::Kind::Separator: return gtk_separator_menu_item_new();

    case MenuEntry::Kind::Submenu: {
      GtkWidget* item = labelled_item(entry.label, context);
      GtkWidget* menu = gtk_menu_new();
      gtk_menu_set_accel_group(GTK_MENU(menu), context.accel_group);
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
      if (auto added = add_entries(GTK_MENU_SHELL(menu), entry.entries, context); !added) {
        // Nothing holds the item yet: sinking it and letting go frees it and its submenu.
        GObjectPtr<GtkWidget> unused(GTK_WIDGET(g_object_ref_sink(item)));
        return fail(added.error());
      }
      return item;
    }

    case MenuEntry::Kind::Item: {
      if (!is_menu_id(entry.id)) return fail("invalid menu id: " + std::string(entry.id));
      guint key = 0;
      auto mods = GdkModifierType(0);
      if (!entry.shortcut.empty()) {
        gtk_accelerator_parse(gtk_accelerator_text(entry.shortcut).c_str(), &key, &mods);
        if (key == 0) return fail("cannot bind the menu shortcut " + std::string(entry.shortcut));
      }
      GtkWidget* item = labelled_item(entry.label, context);
      g_object_set_data_full(G_OBJECT(item), kIdKey, g_strndup(entry.id.data(), entry.id.size()), g_free);
      g_signal_connect(item, "activate", G_CALLBACK(on_item_activate), &context);
      if (key != 0) gtk_widget_add_accelerator(item, "activate", context.accel_group, key, mods, GTK_ACCEL_VISIBLE);
      return item;
    }

    case MenuEntry::Kind::Platform: {
      GtkWidget* item = labelled_item(entry.label, context);
      g_object_set_data(G_OBJECT(item), kPlatformKey, GINT_TO_POINTER(static_cast<int>(entry.platform)));
      g_signal_connect(item, "activate", G_CALLBACK(on_platform_activate), &context);
      // The page's editor already answers these keys; binding them here as well
      // would take them from text fields, so the menu only shows them.
      if (const auto hint = platform_shortcut_hint(entry.platform); !hint.empty()) {
        guint key = 0;
        auto mods = GdkModifierType(0);
        gtk_accelerator_parse(std::string(hint).c_str(), &key, &mods);
        GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
        if (key != 0 && GTK_IS_ACCEL_LABEL(label)) gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
      }
      return item;
    }
  }
  return fail("unknown menu entry");
}

Result<void> add_entries(GtkMenuShell* shell, const std::vector<MenuEntry>& entries, MenuContext& context) {
  for (const auto& entry : entries) {
    auto widget = build_entry(entry, context);
    if (!widget) return fail(widget.error());
    gtk_menu_shell_append(shell, *widget);
  }
  return {};
}

}  // namespace

Result<void> install_menu_bar(MainWindow& window, GtkHostServices& services, UpdateState& update_state,
                              Dispatcher::Spawn spawn) {
  GObjectPtr<GtkAccelGroup> accel_group(gtk_accel_group_new());
  auto* context = new MenuContext{&window, &services, &update_state, std::move(spawn), accel_group.get(), {}};
  // Held here until the window holds it; on a failure the bar and its items go with it.
  GObjectPtr<GtkWidget> bar(GTK_WIDGET(g_object_ref_sink(gtk_menu_bar_new())));
  // The context lives as long as the bar; the handlers above only borrow it.
  g_object_set_data_full(G_OBJECT(bar.get()), "pellum-menu-context", context,
                         [](gpointer data) { delete static_cast<MenuContext*>(data); });

  auto built = add_entries(GTK_MENU_SHELL(bar.get()), menu_bar_entries(), *context);
  if (!built) return fail("cannot build the menu: ", built.error());
  gtk_window_add_accel_group(window.window(), accel_group.get());
  window.set_menu_bar(bar.get());
  // The bar lives as long as the window, and the services outlive both.
  services.add_appearance_listener([context](const Appearance& appearance) { relabel(*context, appearance.language); });
  return {};
}

void handle_menu_event(std::string_view id, GtkHostServices& services, UpdateState& update_state,
                       const Dispatcher::Spawn& spawn) {
  switch (menu_action(id)) {
    case MenuAction::About: {
      MessageBoxRequest box{std::string(kAboutTitle),
                            localized_about_text(product_site(), current_appearance().language),
                            MessageStyle::Info,
                            {std::string(kAboutButton)}};
      show_message_box(box, [](std::optional<std::size_t>) {});
      break;
    }
    case MenuAction::OpenManual: open_address_or_tell(services, manual_address(product_site())); break;
    case MenuAction::OpenWebsite: open_address_or_tell(services, product_site()); break;
    case MenuAction::Reload: services.eval_in_page(std::string(kReloadScript)); break;
    case MenuAction::CheckUpdate: start_update_check(update_state, services, spawn, true); break;
    case MenuAction::ForwardToPage:
      if (auto script = page_call(PageMethod::Menu, std::string(id))) services.eval_in_page(std::move(*script));
      break;
    case MenuAction::Ignore: break;
  }
}

}  // namespace pellum
