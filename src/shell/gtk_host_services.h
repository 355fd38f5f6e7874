// The desktop services behind the commands, on GTK, GIO and D-Bus.
#pragma once

#include <webkit2/webkit2.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/bridge/host_services.h"

namespace pellum {

class GtkHostServices final : public HostServices {
 public:
  // display_available: false when GTK could not open a display; dialogs then
  // count as cancelled. on_exit ends the program with a code.
  GtkHostServices(bool display_available, std::function<void(int)> on_exit);

  void set_page_view(WebKitWebView* view) { page_view_ = view; }

  std::optional<std::string> pick_folder(const std::string& title) override;
  std::vector<std::string> pick_files(const std::string& title) override;
  std::optional<std::string> save_file(const SaveDialogRequest& request) override;
  std::optional<std::string> pick_file(const SaveDialogRequest& request) override;
  Result<void> open_uri(const std::string& uri) override;
  Result<PackageHandOff> open_package_installer(const std::string& path) override;
  Result<void> reveal_in_file_manager(const std::string& path) override;
  Result<void> notify(const std::string& title, const std::string& body) override;
  void eval_in_page(std::string script) override;
  void exit_program(int code) override;
  // Records the appearance, switches GTK's dark variant and tells the listeners.
  void apply_appearance(const Appearance& appearance) override;

  // Called on the main thread after every change of appearance (the menu bar relabels itself).
  void add_appearance_listener(std::function<void(const Appearance&)> listener);

 private:
  bool display_available_;
  std::function<void(int)> on_exit_;
  WebKitWebView* page_view_ = nullptr;
  std::vector<std::function<void(const Appearance&)>> appearance_listeners_;
};

// A non-modal message box owned by no window, its texts in the current
// language. Calls on_answer with the index of the pressed button in the
// request's list, or nothing when the box was closed otherwise.
void show_message_box(const MessageBoxRequest& request, std::function<void(std::optional<std::size_t>)> on_answer);

}  // namespace pellum
