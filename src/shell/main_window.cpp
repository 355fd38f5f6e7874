#include "shell/main_window.h"

#include <cmath>
#include <string>
#include <thread>

#include "core/archive/file_source.h"
#include "core/bridge/asset_table.h"
#include "core/bridge/bridge_message.h"
#include "core/bridge/page_scripts.h"
#include "core/bridge/task_control.h"
#include "core/desktop/app_identity.h"
#include "core/desktop/font_families.h"
#include "core/desktop/message_boxes.h"
#include "core/desktop/navigation_policy.h"
#include "core/desktop/opener_failures.h"
#include "core/desktop/render_acceleration.h"
#include "core/desktop/window_config.h"
#include "shell/bridge_script.h"
#include "shell/display_probe.h"
#include "shell/gobject_ptr.h"
#include "shell/input_method_context.h"
#include "shell/main_thread.h"
#include "shell/scheme_reply.h"

namespace pellum {
namespace {

constexpr const char* kScheme = "pellum";
constexpr const char* kPagePrefix = "pellum://app/";
constexpr const char* kEntry = "pellum://app/index.html";

}  // namespace

MainWindow::MainWindow(Dispatcher& dispatcher, GtkHostServices& services, ProgramState& state,
                       std::function<void(int)> quit)
    : dispatcher_(dispatcher), services_(services), state_(state), quit_(std::move(quit)) {}

MainWindow::~MainWindow() {
  // The handlers go first: the window and the view outlive this object.
  signals_.disconnect_all();
  services_.set_page_view(nullptr);
}

Result<std::unique_ptr<MainWindow>> MainWindow::create(Dispatcher& dispatcher, GtkHostServices& services,
                                                       ProgramState& state, bool automation,
                                                       std::function<void(int)> quit) {
  std::unique_ptr<MainWindow> self(new MainWindow(dispatcher, services, state, std::move(quit)));
  if (auto made = self->create_web_context(); !made) return fail(made.error());
  self->register_app_scheme();
  if (automation) self->allow_automation();
  if (auto made = self->create_content_manager(); !made) return fail(made.error());
  if (auto made = self->create_view(automation); !made) return fail(made.error());
  if (auto made = self->create_window(); !made) return fail(made.error());

  services.set_page_view(self->view_);
  webkit_web_view_load_uri(self->view_, kEntry);
  gtk_widget_show_all(GTK_WIDGET(self->window_));
  gtk_window_present(self->window_);
  return self;
}

// The page's local store lives in per-user directories named after the app;
// the thumbnails the file source makes are cached beside it.
Result<void> MainWindow::create_web_context() {
  GCharPtr data_dir(g_build_filename(g_get_user_data_dir(), std::string(kAppIdentifier).c_str(), nullptr));
  GCharPtr cache_dir(g_build_filename(g_get_user_cache_dir(), std::string(kAppIdentifier).c_str(), nullptr));
  GObjectPtr<WebKitWebsiteDataManager> data_manager(webkit_website_data_manager_new(
      "base-data-directory", data_dir.get(), "base-cache-directory", cache_dir.get(), nullptr));
  context_.reset(webkit_web_context_new_with_website_data_manager(data_manager.get()));
  file_source_ = std::make_unique<FileSourceHandler>(std::filesystem::path(cache_dir.get()) / "thumbnails");
  if (!context_) return fail("cannot create the web context");
  return {};
}

// The page and the files it shows come from the app's own scheme, declared
// secure so that localStorage and IndexedDB work there.
void MainWindow::register_app_scheme() {
  webkit_web_context_register_uri_scheme(context_.get(), kScheme, &MainWindow::on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

// WebKitWebDriver drives the program through an automation session that is
// given the main view.
void MainWindow::allow_automation() {
  webkit_web_context_set_automation_allowed(context_.get(), TRUE);
  signals_.connect(context_.get(), "automation-started", G_CALLBACK(&MainWindow::on_automation_started), this);
}

void MainWindow::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self_ptr) {
  auto* self = static_cast<MainWindow*>(self_ptr);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(kProductName).c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  self->signals_.connect(session, "create-web-view", G_CALLBACK(&MainWindow::on_automation_view_wanted), self);
}

WebKitWebView* MainWindow::on_automation_view_wanted(WebKitAutomationSession*, gpointer self_ptr) {
  return static_cast<MainWindow*>(self_ptr)->view_;
}

// The bridge: its script in the page and the handler answering its messages.
Result<void> MainWindow::create_content_manager() {
  content_manager_.reset(webkit_user_content_manager_new());
  // The bridge script goes into the program's page only, never into another
  // document the view might show (an asset opened on its own, say).
  const gchar* allow[] = {"pellum://app/index.html", "pellum://app/index.html?*", "pellum://app/index.html#*", nullptr};
  WebKitUserScript* bridge = webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content_manager_.get(), bridge);
  webkit_user_script_unref(bridge);
  // The page's font lists without the families this system lacks (see
  // font_families.h): each missing one costs the first layout a fontconfig
  // search per size and weight.
  if (const auto sheet = serve_asset("app.css")) {
    const std::string rule = installed_fonts_rule(sheet->body, {"--font", "--mono"}, fontconfig_has_family);
    if (!rule.empty()) {
      WebKitUserStyleSheet* fonts = webkit_user_style_sheet_new(rule.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                                WEBKIT_USER_STYLE_LEVEL_AUTHOR, allow, nullptr);
      webkit_user_content_manager_add_style_sheet(content_manager_.get(), fonts);
      webkit_user_style_sheet_unref(fonts);
    }
  }
  signals_.connect(content_manager_.get(), "script-message-with-reply-received::pellum",
                   G_CALLBACK(&MainWindow::on_script_message), this);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content_manager_.get(), "pellum",
                                                                              nullptr))
    return fail("cannot register the host bridge");
  return {};
}

// The web view, its settings, how it draws and its navigation policy.
Result<void> MainWindow::create_view(bool automation) {
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager",
                                       content_manager_.get(), "is-controlled-by-automation", automation ? TRUE : FALSE,
                                       nullptr));
  if (view_ == nullptr) return fail("cannot create the web view");
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, automation ? TRUE : FALSE);
#ifdef PELLUM_AUTOMATION
  // Start-up measurements read the page's "workspace ready" line from here.
  if (g_getenv("PELLUM_CONSOLE_TO_STDOUT") != nullptr)
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
#endif
  // Software drawing works on every display; the GPU path is taken only where
  // the display can take the web process's GPU buffers (render_acceleration.h):
  // elsewhere it delivers no frames at all, and requestAnimationFrame callbacks,
  // which the page's translator waits for, never run.
  const RenderDecision drawing = choose_render_path(probe_display(gdk_display_get_default()));
  webkit_settings_set_hardware_acceleration_policy(settings, drawing.path == RenderPath::Hardware
                                                                 ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                                 : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_debug("web view drawing: %s (%.*s)", drawing.path == RenderPath::Hardware ? "GPU" : "software",
          static_cast<int>(drawing.reason.size()), drawing.reason.data());
  // Input methods talk to the toplevel's window, so the view's own stays as
  // WebKit draws it (input_method_context.h).
  GObjectPtr<WebKitInputMethodContext> input_method(input_method_context_new(GTK_WIDGET(view_)));
  webkit_web_view_set_input_method_context(view_, input_method.get());
  signals_.connect(view_, "decide-policy", G_CALLBACK(&MainWindow::on_decide_policy), this);
  return {};
}

// The toplevel: title, sizes, the box that holds the menu bar above the view,
// and the close request.
Result<void> MainWindow::create_window() {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (window == nullptr) return fail("cannot create the main window");
  window_ = GTK_WINDOW(window);
  gtk_widget_set_name(window, "main");
  gtk_window_set_title(window_, std::string(kInitialTitle).c_str());
  gtk_window_set_default_size(window_, static_cast<gint>(kConfiguredSize.width),
                              static_cast<gint>(kConfiguredSize.height));
  GdkGeometry hints{};
  hints.min_width = static_cast<gint>(kMinimumSize.width);
  hints.min_height = static_cast<gint>(kMinimumSize.height);
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(window_, TRUE);
  // The menu bar, when installed, sits above the web view.
  content_box_ = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
  gtk_box_pack_end(content_box_, GTK_WIDGET(view_), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(content_box_));
  signals_.connect(window, "delete-event", G_CALLBACK(&MainWindow::on_delete_event), this);
  return {};
}

void MainWindow::set_menu_bar(GtkWidget* menu_bar) {
  gtk_box_pack_start(content_box_, menu_bar, FALSE, FALSE, 0);
  gtk_widget_show_all(menu_bar);
}

void MainWindow::request_close() { confirm_close(); }

void MainWindow::apply_initial_geometry() {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkMonitor* monitor =
      (gdk_window != nullptr && display != nullptr) ? gdk_display_get_monitor_at_window(display, gdk_window) : nullptr;
  if (monitor == nullptr) return;
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  // GDK reports the monitor in logical pixels; the sizing rule starts from physical ones.
  const LogicalSize size = initial_window_size(double(area.width) * scale, double(area.height) * scale, scale);
  const int width = static_cast<int>(std::lround(size.width));
  const int height = static_cast<int>(std::lround(size.height));
  gtk_window_resize(window_, width, height);
  gtk_window_move(window_, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
  gtk_window_set_title(window_, window_title().c_str());
}

void MainWindow::on_scheme_request(WebKitURISchemeRequest* request, gpointer self_ptr) {
  auto* self = static_cast<MainWindow*>(self_ptr);
  const gchar* raw_path = webkit_uri_scheme_request_get_path(request);
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  // The path of the raw address, before any decoding, so file paths survive intact.
  std::string path = raw_path != nullptr ? raw_path : "/";
  if (uri.starts_with(kPagePrefix)) path = "/" + uri.substr(std::string(kPagePrefix).size());

  if (self->file_source_->handle(request, path)) return;
  if (auto asset = serve_asset(path)) {
    finish_with(request, std::move(asset->body), asset->content_type, 200, "OK");
    return;
  }
  finish_with(request, "not found", "text/plain; charset=utf-8", 404, "Not Found");
}

namespace {

// The whole text as UTF-8, NUL characters included (jsc_value_to_string's C
// string would end at the first one).
std::string js_string(JSCValue* value) {
  COwner<GBytes, g_bytes_unref> bytes(jsc_value_to_string_as_bytes(value));
  if (!bytes) return {};
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  return data != nullptr ? std::string(data, size) : std::string();
}

// What the bridge posts: the message's JSON text, or {message, texts} when the
// page sends large texts beside it (each an own property holding a string).
Result<BridgeMessage> read_posted_message(JSCValue* value) {
  if (jsc_value_is_string(value)) return read_bridge_message(js_string(value));
  if (!jsc_value_is_object(value)) return fail(FailureKind::invalid, "invalid message");
  GObjectPtr<JSCValue> message(jsc_value_object_get_property(value, "message"));
  GObjectPtr<JSCValue> texts(jsc_value_object_get_property(value, "texts"));
  if (!jsc_value_is_string(message.get()) || !jsc_value_is_object(texts.get()))
    return fail(FailureKind::invalid, "invalid message");
  std::vector<BridgeText> posted;
  GStrv names = jsc_value_object_enumerate_properties(texts.get());
  bool all_texts = true;
  // One past the limit is enough for the refusal; the rest is not read.
  for (gchar** name = names; name != nullptr && *name != nullptr && posted.size() <= kMaxBridgeTexts; ++name) {
    GObjectPtr<JSCValue> text(jsc_value_object_get_property(texts.get(), *name));
    if (!jsc_value_is_string(text.get())) {
      all_texts = false;
      break;
    }
    posted.push_back({*name, js_string(text.get())});
  }
  g_strfreev(names);
  if (!all_texts) return fail(FailureKind::invalid, "invalid message");
  return read_bridge_message(js_string(message.get()), std::move(posted));
}

}  // namespace

gboolean MainWindow::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                       gpointer self_ptr) {
  auto* self = static_cast<MainWindow*>(self_ptr);
  JSCContext* js = jsc_value_get_context(value);
  auto answer_now = [&](const Result<Json>& result) {
    GObjectPtr<JSCValue> text(jsc_value_new_string(js, reply_text(result).c_str()));
    webkit_script_message_reply_return_value(reply, text.get());
  };
  // The bridge answers only the program's own page.
  const gchar* page = webkit_web_view_get_uri(self->view_);
  if (page == nullptr || !is_app_page(page)) {
    answer_now(fail(FailureKind::denied, "refused: not the application page"));
    return TRUE;
  }
  auto message = read_posted_message(value);
  if (!message) {
    answer_now(std::unexpected(message.error()));
    return TRUE;
  }

  webkit_script_message_reply_ref(reply);
  g_object_ref(js);
  self->dispatcher_.call(message->command, std::move(message->args), [reply, js](Result<Json> result) {
    auto deliver = [reply, js, json = reply_text(result)] {
      GObjectPtr<JSCValue> v(jsc_value_new_string(js, json.c_str()));
      webkit_script_message_reply_return_value(reply, v.get());
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    };
    if (on_main_thread()) deliver();
    else post_to_main(std::move(deliver));
  });
  return TRUE;
}

gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer self_ptr) {
  auto* self = static_cast<MainWindow*>(self_ptr);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const guint modifiers = webkit_navigation_action_get_modifiers(action);
  NavigationRequest request{uri != nullptr ? uri : "", type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION,
                            webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED,
                            (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0};
  switch (decide_navigation(request)) {
    case NavigationDecision::Allow: webkit_policy_decision_use(decision); break;
    case NavigationDecision::OpenExternally:
      webkit_policy_decision_ignore(decision);
      open_address_or_tell(self->services_, std::string(request.uri));
      break;
    case NavigationDecision::Block: webkit_policy_decision_ignore(decision); break;
    case NavigationDecision::Download: webkit_policy_decision_download(decision); break;
  }
  return TRUE;
}

gboolean MainWindow::on_delete_event(GtkWidget*, GdkEvent*, gpointer self_ptr) {
  static_cast<MainWindow*>(self_ptr)->confirm_close();
  return TRUE;  // the window stays until the user confirms
}

void MainWindow::confirm_close() {
  show_message_box(close_confirmation(state_.archive_copies.running() > 0), [this](std::optional<std::size_t> button) {
    if (button == kCloseBoxQuit) quit_after_cancel();
  });
}

// Archive work still running is cancelled and given time to remove what it
// created before the program ends; a task stuck in the file system does not
// hold the exit for ever.
void MainWindow::quit_after_cancel() {
  // A batch the page queued behind the cancelled one must not start now.
  state_.archive_copies.refuse_new();
  state_.archive_verifies.refuse_new();
  state_.archive_copies.cancel_all();
  state_.archive_verifies.cancel_all();
  struct Wait {
    MainWindow* window;
    int polls = 0;
  };
  static constexpr guint kPollMs = 50;
  static constexpr int kMaxPolls = 600;  // 30 s
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, kPollMs,
      +[](gpointer data) -> gboolean {
        auto* wait = static_cast<Wait*>(data);
        const bool idle =
            wait->window->state_.archive_copies.running() == 0 && wait->window->state_.archive_verifies.running() == 0;
        if (!idle && ++wait->polls < kMaxPolls) return G_SOURCE_CONTINUE;
        wait->window->quit_after_flush();
        return G_SOURCE_REMOVE;
      },
      new Wait{this}, +[](gpointer data) { delete static_cast<Wait*>(data); });
}

// Gives the page up to a second to write a save it still has pending, then exits.
void MainWindow::quit_after_flush() {
  if (quitting_) return;
  quitting_ = true;
  struct Exit {
    MainWindow* window;
    bool done = false;
  };
  // Shared by the two callbacks; the process ends right after, so it is never freed.
  auto* exit = new Exit{this};
  static const std::string kFlush = awaited_page_call(PageMethod::Flush).value_or("return true;");
  webkit_web_view_call_async_javascript_function(
      view_, kFlush.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject*, GAsyncResult* result, gpointer data) {
        auto* e = static_cast<Exit*>(data);
        GError* error = nullptr;
        // Only the settling matters, not the value or the failure.
        GObjectPtr<JSCValue> value(
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(e->window->view_), result, &error));
        GErrorPtr failure(error);
        if (!e->done) {
          e->done = true;
          e->window->quit_(0);
        }
      },
      exit);
  g_timeout_add(
      1000,
      +[](gpointer data) -> gboolean {
        auto* e = static_cast<Exit*>(data);
        if (!e->done) {
          e->done = true;
          e->window->quit_(0);
        }
        return G_SOURCE_REMOVE;
      },
      exit);
}

}  // namespace pellum
