// The one HostServices of the core tests: records what commands ask of the
// desktop and answers as the test says. Tests that need more (the updater's
// events) derive from it.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/bridge/host_services.h"

namespace pellum::testing {

// Commands call the overrides and the test works through the public fields: it sets the answers
// beforehand and reads the records afterwards. An answer is copied out, not used up, so repeated
// calls get the same one until the test changes it. Nothing here shows a dialog, runs a script or
// ends the process.
class FakeHost : public HostServices {
 public:
  std::optional<std::string> folder_answer;
  std::vector<std::string> files_answer;
  std::optional<std::string> save_answer;
  // Shared by pick_folder and pick_files, so titles from both stand here in call order.
  std::vector<std::string> dialog_titles;
  std::vector<SaveDialogRequest> save_requests;
  std::vector<std::string> opened;
  std::vector<std::string> revealed;
  std::vector<std::pair<std::string, std::string>> notifications;
  std::vector<std::string> scripts;
  // Empty until exit_program is called; a later call overwrites the earlier code.
  std::optional<int> exit_code;
  Result<void> open_answer = {};
  Result<void> reveal_answer = {};
  Result<void> notify_answer = {};
  // Guards the records and the answers alike. A test can hold it while it reads them as a command
  // runs on another thread, but must release it before calling an override, because std::mutex is
  // not recursive.
  std::mutex mutex;

  std::optional<std::string> pick_folder(const std::string& title) override {
    std::lock_guard l(mutex);
    dialog_titles.push_back(title);
    return folder_answer;
  }
  std::vector<std::string> pick_files(const std::string& title) override {
    std::lock_guard l(mutex);
    dialog_titles.push_back(title);
    return files_answer;
  }
  std::optional<std::string> save_file(const SaveDialogRequest& request) override {
    std::lock_guard l(mutex);
    save_requests.push_back(request);
    return save_answer;
  }
  Result<void> open_uri(const std::string& uri) override {
    std::lock_guard l(mutex);
    opened.push_back(uri);
    return open_answer;
  }
  Result<void> reveal_in_file_manager(const std::string& path) override {
    std::lock_guard l(mutex);
    revealed.push_back(path);
    return reveal_answer;
  }
  Result<void> notify(const std::string& title, const std::string& body) override {
    std::lock_guard l(mutex);
    notifications.emplace_back(title, body);
    return notify_answer;
  }
  void eval_in_page(std::string script) override {
    std::lock_guard l(mutex);
    scripts.push_back(std::move(script));
  }
  void exit_program(int code) override {
    std::lock_guard l(mutex);
    exit_code = code;
  }
};

}  // namespace pellum::testing
