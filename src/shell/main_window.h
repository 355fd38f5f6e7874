// The main window: one GTK window whose client area is the web view showing
// the embedded page, with the host bridge, the app's URI scheme, the link
// policy and the close confirmation.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>

#include "core/base/result.h"
#include "core/bridge/dispatcher.h"
#include "core/program_state.h"
#include "shell/file_source_handler.h"
#include "shell/gobject_ptr.h"
#include "shell/gtk_host_services.h"
#include "shell/signal_connections.h"

namespace pellum {

class MainWindow {
 public:
  // quit ends the main loop with an exit code.
  // The close waits for the archive runs entered in `state`.
  [[nodiscard]] static Result<std::unique_ptr<MainWindow>> create(Dispatcher& dispatcher, GtkHostServices& services,
                                                                  ProgramState& state, bool automation,
                                                                  std::function<void(int)> quit);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Start-up size, centring and title; failures here are ignored.
  void apply_initial_geometry();

  // Places the native menu bar above the page.
  void set_menu_bar(GtkWidget* menu_bar);
  // The same confirmation as the title-bar close button (the File menu's quit item).
  void request_close();

  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }

 private:
  MainWindow(Dispatcher& dispatcher, GtkHostServices& services, ProgramState& state, std::function<void(int)> quit);

  // The steps of create, in order.
  [[nodiscard]] Result<void> create_web_context();
  void register_app_scheme();
  void allow_automation();
  [[nodiscard]] Result<void> create_content_manager();
  [[nodiscard]] Result<void> create_view(bool automation);
  [[nodiscard]] Result<void> create_window();

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_automation_view_wanted(WebKitAutomationSession* session, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static gboolean on_delete_event(GtkWidget* widget, GdkEvent* event, gpointer self);
  void confirm_close();
  void quit_after_cancel();
  void quit_after_flush();

  Dispatcher& dispatcher_;
  GtkHostServices& services_;
  ProgramState& state_;
  std::function<void(int)> quit_;
  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitUserContentManager> content_manager_;
  // The toplevel and the widgets in it belong to GTK.
  GtkWindow* window_ = nullptr;
  GtkBox* content_box_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool quitting_ = false;
  std::unique_ptr<FileSourceHandler> file_source_;
  // Every handler connected with this window as its data.
  SignalConnections signals_;
};

}  // namespace pellum
