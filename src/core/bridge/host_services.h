// What commands need from the desktop around them: dialogs, the system opener,
// notifications and the page. The shell implements it with GTK; tests use fakes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace pellum {

struct Appearance;

struct SaveDialogRequest {
  std::string title;
  std::string default_name;
  std::string filter_name;              // e.g. "PDF 文档"
  std::vector<std::string> extensions;  // without the dot, e.g. {"pdf"}; none: no filter
  std::string folder{};                 // where the dialog starts; empty: its own default
};

enum class MessageStyle { Info, Warning, Error };

// Where a downloaded package went: to the desktop's software installer, or,
// when there is none, shown in the file manager for the user to open.
enum class PackageHandOff { Installer, FileManager };

struct MessageBoxRequest {
  std::string title;
  std::string message;
  MessageStyle style = MessageStyle::Info;
  std::vector<std::string> buttons;  // labels, affirmative first
};

class HostServices {
 public:
  virtual ~HostServices() = default;

  // Dialogs are asked for from worker threads (the commands that need one run
  // as tasks): the call waits for the person's answer while the main loop,
  // which shows the dialog, goes on. The main thread never waits for one.
  virtual std::optional<std::string> pick_folder(const std::string& title) = 0;
  virtual std::vector<std::string> pick_files(const std::string& title) = 0;
  virtual std::optional<std::string> save_file(const SaveDialogRequest& request) = 0;
  // One existing file, offered through the request's filter (its default_name
  // is not used). The fallback takes the first choice of the multi-file picker.
  virtual std::optional<std::string> pick_file(const SaveDialogRequest& request) {
    auto chosen = pick_files(request.title);
    if (chosen.empty()) return std::nullopt;
    return chosen.front();
  }

  // Opens an address (http, https, mailto, tel, file) with the system's default handler.
  virtual Result<void> open_uri(const std::string& uri) = 0;
  // Opens a Debian package with the desktop's default handler for its type, else
  // shows it in the file manager. Never runs the file itself. A host without a
  // desktop has neither.
  virtual Result<PackageHandOff> open_package_installer(const std::string& path) {
    (void)path;
    return fail("没有可用的软件安装程序");
  }
  // Shows the file selected in the desktop's file manager; a fallback opens its folder.
  virtual Result<void> reveal_in_file_manager(const std::string& path) = 0;
  // Desktop notification with title and body.
  virtual Result<void> notify(const std::string& title, const std::string& body) = 0;
  // Evaluates a script in the main window's page, without waiting; a no-op when
  // there is no main window. Callable from any thread.
  virtual void eval_in_page(std::string script) = 0;
  // Ends the whole program with this exit code (the installer hand-off). Any thread.
  virtual void exit_program(int code) = 0;
  // The page chose a language or theme: the native parts follow it. Main thread.
  // The default keeps it for the native texts (defined beside them).
  virtual void apply_appearance(const Appearance& appearance);
};

}  // namespace pellum
