// A HostServices for updater tests: keeps each update event and notice the
// page would receive (decoded back from the script), with the time it was
// sent, and answers open_uri as the test says.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/bridge/host_services.h"
#include "core/update/update_config.h"

namespace pellum::testing {

// Events are compared as the page sees them: the order of members does not count.
using EventJson = nlohmann::json;

class UpdateHost : public HostServices {
 public:
  using Clock = std::chrono::steady_clock;

  struct Event {
    EventJson value;
    Clock::time_point at;
  };

  Result<void> open_answer = {};
  Result<PackageHandOff> package_answer = PackageHandOff::Installer;

  std::optional<std::string> pick_folder(const std::string&) override { return std::nullopt; }
  std::vector<std::string> pick_files(const std::string&) override { return {}; }
  std::optional<std::string> save_file(const SaveDialogRequest&) override { return std::nullopt; }
  Result<void> reveal_in_file_manager(const std::string&) override { return {}; }

  Result<PackageHandOff> open_package_installer(const std::string& path) override {
    std::lock_guard lock(mutex_);
    packages_.push_back(path);
    return package_answer;
  }
  [[nodiscard]] std::vector<std::string> packages() const {
    std::lock_guard lock(mutex_);
    return packages_;
  }
  Result<void> notify(const std::string&, const std::string&) override { return {}; }

  Result<void> open_uri(const std::string& uri) override {
    std::lock_guard lock(mutex_);
    opened_.push_back(uri);
    return open_answer;
  }

  void eval_in_page(std::string script) override {
    static constexpr std::string_view kHead =
        "window.pellumPage && window.pellumPage.update && window.pellumPage.update(";
    static constexpr std::string_view kNoticeHead =
        "window.pellumPage && window.pellumPage.notice && window.pellumPage.notice(";
    static constexpr std::string_view kTail = ");";
    {
      std::lock_guard lock(mutex_);
      if (script.starts_with(kHead) && script.ends_with(kTail)) {
        const std::string json = script.substr(kHead.size(), script.size() - kHead.size() - kTail.size());
        events_.push_back({EventJson::parse(json), Clock::now()});
      } else if (script.starts_with(kNoticeHead) && script.ends_with(kTail)) {
        // A notice beside the events: kept as {"notice": text}.
        const std::string json =
            script.substr(kNoticeHead.size(), script.size() - kNoticeHead.size() - kTail.size());
        events_.push_back({EventJson{{"notice", EventJson::parse(json)}}, Clock::now()});
      } else {
        events_.push_back({EventJson{{"unexpected-script", script}}, Clock::now()});
      }
    }
    evented_.notify_all();
  }

  // Whether an event of that state has come within `limit`.
  bool wait_for_state(const std::string& state, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    return evented_.wait_for(lock, limit, [&] {
      for (const auto& e : events_)
        if (e.value.value("state", "") == state) return true;
      return false;
    });
  }

  void exit_program(int code) override {
    {
      std::lock_guard lock(mutex_);
      exit_code_ = code;
      exit_at_ = Clock::now();
      ++exit_calls_;
    }
    exited_.notify_all();
  }

  [[nodiscard]] std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  [[nodiscard]] std::vector<EventJson> event_values() const {
    std::vector<EventJson> out;
    for (const auto& e : events()) out.push_back(e.value);
    return out;
  }
  [[nodiscard]] std::vector<std::string> states() const {
    std::vector<std::string> out;
    for (const auto& e : events()) out.push_back(e.value.value("state", "?"));
    return out;
  }
  [[nodiscard]] std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }

  // The exit code and time once exit_program was called, or nothing after `limit`.
  std::optional<std::pair<int, Clock::time_point>> wait_for_exit(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    if (!exited_.wait_for(lock, limit, [&] { return exit_code_.has_value(); })) return std::nullopt;
    return std::make_pair(*exit_code_, exit_at_);
  }
  [[nodiscard]] int exit_calls() const {
    std::lock_guard lock(mutex_);
    return exit_calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable exited_;
  std::condition_variable evented_;
  std::vector<Event> events_;
  std::vector<std::string> opened_;
  std::vector<std::string> packages_;
  std::optional<int> exit_code_;
  Clock::time_point exit_at_;
  int exit_calls_ = 0;
};

// A version the site may offer that is newer than the running one, whatever
// cmake/Identity.cmake sets: its first number one higher ("0.1.19" -> "1.0.0").
inline std::string newer_version() {
  const std::string running = PELLUM_PROJECT_VERSION;
  return std::to_string(std::stoull(running.substr(0, running.find('.'))) + 1) + ".0.0";
}

// Points the updater at a local plain-HTTP site and a private temporary directory.
inline UpdateConfig update_test_config(const std::string& site, const std::filesystem::path& temp_dir) {
  UpdateConfig config;
  config.site = site;
  config.plain_http_origin = site;
  config.temp_dir = temp_dir;
  config.download_dir = temp_dir / "lab-update";
  config.program_path = temp_dir / "program" / "pellum-lab";
  // The generic download (Windows rules); Linux tests switch to PackageInstaller.
  config.handoff = HandoffKind::WindowsScriptHost;
  config.exit_delay = std::chrono::milliseconds(500);
  return config;
}

}  // namespace pellum::testing
