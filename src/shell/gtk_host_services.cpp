#include "shell/gtk_host_services.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <filesystem>

#include "core/base/os_error.h"
#include "core/base/path_text.h"
#include "core/desktop/dialog_answers.h"
#include "core/desktop/message_boxes.h"
#include "core/desktop/native_texts.h"
#include "core/update/update_linux.h"
#include "shell/gobject_ptr.h"
#include "shell/main_thread.h"

namespace pellum {
namespace {

// The path's bytes as the chooser gave them; each caller makes its text.
std::string take_filename(gchar* raw) {
  GCharPtr owned(raw);
  return owned ? std::string(owned.get()) : std::string();
}

std::optional<std::string> as_text(std::optional<std::string> path) {
  if (path) *path = fs_text(*path);
  return path;
}

// Copies the message, so callers can build their failure from it before the owning pointer frees
// the error.
std::string gerror_text(GError* error) { return error != nullptr ? std::string(error->message) : std::string(); }

// A GLib error as a failure: its message, and the kind its code names.
Failure gerror_failure(GError* error) {
  FailureKind kind = FailureKind::failed;
  if (error != nullptr && error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_NOT_FOUND: kind = FailureKind::not_found; break;
      case G_IO_ERROR_PERMISSION_DENIED: kind = FailureKind::denied; break;
      case G_IO_ERROR_NO_SPACE: kind = FailureKind::no_space; break;
      case G_IO_ERROR_EXISTS: kind = FailureKind::exists; break;
      case G_IO_ERROR_BUSY: kind = FailureKind::busy; break;
      case G_IO_ERROR_CANCELLED: kind = FailureKind::cancelled; break;
      case G_IO_ERROR_NOT_SUPPORTED: kind = FailureKind::unavailable; break;
      default: break;
    }
  } else if (error != nullptr && error->domain == G_DBUS_ERROR) {
    if (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER)
      kind = FailureKind::unavailable;
  }
  return {kind, gerror_text(error)};
}

// Reads the language on each call, so a dialog opened after a change of language already uses the
// new one.
std::string shown(std::string_view chinese) { return native_text(chinese, current_appearance().language); }

struct ChooserRequest {
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title;
  std::function<void(GtkFileChooser*)> prepare;
};

using ChooserDone = std::function<void(std::vector<std::string>)>;

// Shows a native file chooser and returns at once: no main loop of its own
// runs while the person decides, so the bridge and everything else on the
// loop go on. `done` gets the chosen paths on the main thread, none when the
// chooser was cancelled or closed.
void show_chooser(const ChooserRequest& request, ChooserDone done) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      shown(request.title).c_str(), nullptr, request.action,
      shown(request.action == GTK_FILE_CHOOSER_ACTION_SAVE ? "保存" : "选择").c_str(), shown("取消").c_str());
  if (request.prepare) request.prepare(GTK_FILE_CHOOSER(dialog));
  // As modal as a chooser that ran its own loop: the window waits for the answer.
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
        auto* answer = static_cast<ChooserDone*>(data);
        std::vector<std::string> chosen;
        if (response == GTK_RESPONSE_ACCEPT) {
          GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native));
          for (GSList* it = files; it != nullptr; it = it->next) {
            std::string path = take_filename(static_cast<gchar*>(it->data));
            if (!path.empty()) chosen.push_back(std::move(path));
          }
          g_slist_free(files);
        }
        // The chooser is still emitting this signal: it is let go once the emission is over.
        post_to_main([native] { g_object_unref(native); });
        (*answer)(std::move(chosen));
      }),
      new ChooserDone(std::move(done)), [](gpointer data, GClosure*) { delete static_cast<ChooserDone*>(data); },
      GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// The chosen paths, for a worker thread: the chooser is shown on the main loop
// and the worker waits for the person's answer. Commands that ask for a
// dialog run as tasks for this reason; the main thread gets no chooser.
std::vector<std::string> ask_chooser(ChooserRequest request) {
  if (on_main_thread()) {
    g_critical("a file chooser was asked for on the main thread, which cannot wait for it");
    return {};
  }
  return await_main_loop<std::vector<std::string>>(
      [request = std::move(request)](ChooserDone done) { show_chooser(request, std::move(done)); });
}

std::optional<std::string> first_of(std::vector<std::string> chosen) {
  if (chosen.empty()) return std::nullopt;
  return std::move(chosen.front());
}

Result<void> dbus_call(const char* bus_name, const char* object_path, const char* interface, const char* method,
                       GVariant* parameters) {
  // A floating parameter list is taken here, so it is freed on every path.
  COwner<GVariant, g_variant_unref> owned_parameters(g_variant_ref_sink(parameters));
  GError* error = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) {
    GErrorPtr owned(error);
    return fail(gerror_failure(error));
  }
  COwner<GVariant, g_variant_unref> reply(g_dbus_connection_call_sync(bus.get(), bus_name, object_path, interface,
                                                                      method, owned_parameters.get(), nullptr,
                                                                      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error));
  GErrorPtr owned(error);
  if (!reply) return fail(gerror_failure(error));
  return {};
}

Result<void> launch_uri(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    GErrorPtr owned(error);
    return fail(gerror_failure(error));
  }
  return {};
}

}  // namespace

GtkHostServices::GtkHostServices(bool display_available, std::function<void(int)> on_exit)
    : display_available_(display_available), on_exit_(std::move(on_exit)) {}

std::optional<std::string> GtkHostServices::pick_folder(const std::string& title) {
  if (auto answer = next_dialog_answer())
    return answer->is_string() ? std::optional(answer->get<std::string>()) : std::nullopt;
  if (!display_available_) return std::nullopt;
  return as_text(first_of(ask_chooser({GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, title, {}})));
}

std::vector<std::string> GtkHostServices::pick_files(const std::string& title) {
  if (auto answer = next_dialog_answer()) {
    std::vector<std::string> paths;
    if (answer->is_array())
      for (const auto& item : *answer)
        if (item.is_string()) paths.push_back(item.get<std::string>());
    return paths;
  }
  if (!display_available_) return {};
  // In the page's form (path_text.h): a name that is not UTF-8 stays reachable.
  std::vector<std::string> chosen = ask_chooser({GTK_FILE_CHOOSER_ACTION_OPEN, title, [](GtkFileChooser* chooser) {
                                                   gtk_file_chooser_set_select_multiple(chooser, TRUE);
                                                 }});
  for (auto& path : chosen) path = path_for_page(path);
  return chosen;
}

std::optional<std::string> GtkHostServices::save_file(const SaveDialogRequest& request) {
  // Recorded once the answer is taken: a test that reads the line knows it is gone.
  auto answer = next_dialog_answer();
  record_dialog(
      {{"dialog", "save"}, {"title", request.title}, {"name", request.default_name}, {"folder", request.folder}});
  if (answer) return answer->is_string() ? std::optional(answer->get<std::string>()) : std::nullopt;
  if (!display_available_) return std::nullopt;
  return as_text(first_of(ask_chooser({GTK_FILE_CHOOSER_ACTION_SAVE, request.title, [request](GtkFileChooser* chooser) {
                                         gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
                                         if (!request.folder.empty())
                                           gtk_file_chooser_set_current_folder(chooser, request.folder.c_str());
                                         gtk_file_chooser_set_current_name(chooser, request.default_name.c_str());
                                         if (request.extensions.empty()) return;
                                         GtkFileFilter* filter = gtk_file_filter_new();
                                         gtk_file_filter_set_name(filter, shown(request.filter_name).c_str());
                                         for (const auto& ext : request.extensions)
                                           gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
                                         // The chooser takes the floating reference.
                                         gtk_file_chooser_add_filter(chooser, filter);
                                       }})));
}

std::optional<std::string> GtkHostServices::pick_file(const SaveDialogRequest& request) {
  if (auto answer = next_dialog_answer()) {
    if (answer->is_string()) return answer->get<std::string>();
    if (answer->is_array() && !answer->empty() && answer->front().is_string())
      return answer->front().get<std::string>();
    return std::nullopt;
  }
  if (!display_available_) return std::nullopt;
  return as_text(first_of(ask_chooser({GTK_FILE_CHOOSER_ACTION_OPEN, request.title, [request](GtkFileChooser* chooser) {
                                         GtkFileFilter* filter = gtk_file_filter_new();
                                         gtk_file_filter_set_name(filter, request.filter_name.c_str());
                                         for (const auto& ext : request.extensions)
                                           gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
                                         gtk_file_chooser_add_filter(chooser, filter);
                                       }})));
}

Result<void> GtkHostServices::open_uri(const std::string& uri) {
  return run_on_main([&] { return launch_uri(uri); });
}

// The result tells the caller what the user now sees: the application that handles the package
// type, or the file manager. A missing handler and a failed launch both lead to the file manager,
// and the launch error is not passed on.
Result<PackageHandOff> GtkHostServices::open_package_installer(const std::string& path) {
  const bool handed = run_on_main([&] {
    GObjectPtr<GAppInfo> app(g_app_info_get_default_for_type(std::string(kDebContentType).c_str(), FALSE));
    if (!app) return false;
    GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
    // A list of one cell on the stack, so there is no list to free; `file` keeps its own
    // reference.
    GList files{file.get(), nullptr, nullptr};
    GError* error = nullptr;
    const bool launched = g_app_info_launch(app.get(), &files, nullptr, &error);
    GErrorPtr owned(error);
    return launched;
  });
  if (handed) return PackageHandOff::Installer;
  // This local `shown` is the outcome of the call and hides the translating function of the same
  // name.
  if (auto shown = reveal_in_file_manager(path); !shown) return fail(shown.error());
  return PackageHandOff::FileManager;
}

Result<void> GtkHostServices::reveal_in_file_manager(const std::string& path) {
  GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  if (uri) {
    const gchar* uris[] = {uri.get(), nullptr};
    if (dbus_call("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
                  "ShowItems", g_variant_new("(^ass)", uris, "")))
      return {};
  }
  // No file manager service: open the folder that holds the file.
  const std::string folder = std::filesystem::path(path).parent_path().string();
  GCharPtr folder_uri(g_filename_to_uri(folder.empty() ? "/" : folder.c_str(), nullptr, nullptr));
  if (!folder_uri) return fail(FailureKind::invalid, "无效的路径");
  return open_uri(folder_uri.get());
}

Result<void> GtkHostServices::notify(const std::string& title, const std::string& body) {
  // Notification servers may read the body as markup; it is shown as plain text.
  GCharPtr escaped(g_markup_escape_text(body.c_str(), -1));
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  return dbus_call(
      "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "Notify",
      g_variant_new("(susssasa{sv}i)", "Pellum Lab", 0u, "", title.c_str(), escaped.get(), &actions, &hints, -1));
}

void GtkHostServices::eval_in_page(std::string script) {
  post_to_main([this, script = std::move(script)] {
    // Checked when the task runs, not when it is queued: a script that finds no view is dropped.
    // No callback is given below, so neither the script's value nor its errors come back.
    if (page_view_ == nullptr) return;
    webkit_web_view_evaluate_javascript(page_view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  });
}

void GtkHostServices::apply_appearance(const Appearance& appearance) {
  set_current_appearance(appearance);
  if (!display_available_) return;
  run_on_main([&] {
    // The menu bar, message boxes and file choosers take the dark variant of the
    // theme, so no light bar sits above a dark page.
    if (GtkSettings* settings = gtk_settings_get_default())
      g_object_set(settings, "gtk-application-prefer-dark-theme", appearance.theme == UiTheme::Dark ? TRUE : FALSE,
                   nullptr);
    for (const auto& listener : appearance_listeners_) listener(appearance);
  });
}

void GtkHostServices::add_appearance_listener(std::function<void(const Appearance&)> listener) {
  // Listeners are called in the order they were added and cannot be removed, so whatever they
  // capture must live as long as this object is used.
  appearance_listeners_.push_back(std::move(listener));
}

void GtkHostServices::exit_program(int code) {
  post_to_main([this, code] {
    if (on_exit_) on_exit_(code);
  });
}

void show_message_box(const MessageBoxRequest& request, std::function<void(std::optional<std::size_t>)> on_answer) {
  const UiLanguage language = current_appearance().language;
  std::vector<std::string> button_texts;
  button_texts.reserve(request.buttons.size());
  for (const auto& button : request.buttons) button_texts.push_back(native_text(button, language));
  const std::string title = native_text(request.title, language);
  const std::string message = native_text(request.message, language);
  // Recorded once the answer is taken: a test that reads the line knows it is gone.
  auto answer = next_dialog_answer();
  record_dialog({{"title", title}, {"message", message}, {"buttons", button_texts}});
  if (answer) {
    post_to_main([on_answer = std::move(on_answer), button = scripted_button(*answer, request, language)] {
      on_answer(button);
    });
    return;
  }
  const GtkMessageType type = request.style == MessageStyle::Error     ? GTK_MESSAGE_ERROR
                              : request.style == MessageStyle::Warning ? GTK_MESSAGE_WARNING
                                                                       : GTK_MESSAGE_INFO;
  GtkWidget* box =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, type, GTK_BUTTONS_NONE, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(box), title.c_str());
  gtk_window_set_modal(GTK_WINDOW(box), FALSE);
  // Buttons are listed affirmative first; the first answers ACCEPT, each other
  // its index, so the pressed one is known by its response id alone.
  for (std::size_t i = 0; i < request.buttons.size(); ++i)
    gtk_dialog_add_button(GTK_DIALOG(box), button_texts[i].c_str(),
                          i == 0 ? GTK_RESPONSE_ACCEPT : static_cast<gint>(i));
  struct State {
    std::size_t button_count;
    std::function<void(std::optional<std::size_t>)> on_answer;
  };
  auto* state = new State{request.buttons.size(), std::move(on_answer)};
  g_signal_connect_data(
      box, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
        auto* s = static_cast<State*>(data);
        std::optional<std::size_t> button;
        if (response == GTK_RESPONSE_ACCEPT && s->button_count > 0) button = 0;
        else if (response > 0 && static_cast<std::size_t>(response) < s->button_count)
          button = static_cast<std::size_t>(response);
        auto answer = s->on_answer;
        gtk_widget_destroy(GTK_WIDGET(dialog));
        if (answer) answer(button);
      }),
      state, [](gpointer data, GClosure*) { delete static_cast<State*>(data); }, GConnectFlags(0));
  gtk_widget_show_all(box);
  gtk_window_present(GTK_WINDOW(box));
}

}  // namespace pellum
