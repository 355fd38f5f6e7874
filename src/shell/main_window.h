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
#include "shell/file_source_handler.h"
#include "shell/gtk_host_services.h"

namespace pellum {

class MainWindow {
 public:
  // quit ends the main loop with an exit code.
  [[nodiscard]] static Result<std::unique_ptr<MainWindow>> create(Dispatcher& dispatcher, GtkHostServices& services,
                                                                  bool automation, std::function<void(int)> quit);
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
  MainWindow(Dispatcher& dispatcher, GtkHostServices& services, std::function<void(int)> quit);

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager* manager, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static gboolean on_delete_event(GtkWidget* widget, GdkEvent* event, gpointer self);
  void confirm_close();
  void quit_after_cancel();
  void quit_after_flush();

  Dispatcher& dispatcher_;
  GtkHostServices& services_;
  std::function<void(int)> quit_;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_manager_ = nullptr;
  GtkWindow* window_ = nullptr;
  GtkBox* content_box_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool quitting_ = false;
  std::unique_ptr<FileSourceHandler> file_source_;
};

}  // namespace pellum
