// Running the export commands the way the program does: through the
// dispatcher, as tasks on threads of their own, answered by a fake desktop.
#pragma once

#include <gtest/gtest.h>
#include <glib.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/bridge/dispatcher.h"

namespace pellum::testing {

// Runs one task command on its own thread and waits for the reply.
inline Result<Json> run_task(HostServices& host, Command command, const Json& args) {
  std::vector<std::thread> threads;
  Dispatcher dispatcher(host, [&threads](std::function<void()> work) { threads.emplace_back(std::move(work)); });
  const std::string name = command.name;
  dispatcher.add(std::move(command));
  auto promise = std::make_shared<std::promise<Result<Json>>>();
  auto future = promise->get_future();
  dispatcher.call(name, args, [promise](Result<Json> reply) { promise->set_value(std::move(reply)); });
  const bool answered = future.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(answered) << name << " gave no reply";
  return answered ? future.get() : fail("no reply");
}

struct ProcessOutput {
  int status = -1;
  std::string out;
  std::string err;
};

// Starts a program with an argument vector (never a shell) and collects its
// output. `env` sets variables (any bytes but NUL) for it, or unsets those
// whose value is nullopt; the rest of the environment is passed on.
inline ProcessOutput run_process(const std::vector<std::string>& argv,
                                 const std::map<std::string, std::optional<std::string>>& env = {}) {
  std::vector<char*> raw;
  for (const auto& arg : argv) raw.push_back(const_cast<char*>(arg.c_str()));
  raw.push_back(nullptr);
  gchar** envp = g_get_environ();
  for (const auto& [name, value] : env)
    envp = value ? g_environ_setenv(envp, name.c_str(), value->c_str(), TRUE) : g_environ_unsetenv(envp, name.c_str());
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint wait_status = 0;
  GError* error = nullptr;
  ProcessOutput result;
  const bool spawned = g_spawn_sync(nullptr, raw.data(), envp, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err,
                                    &wait_status, &error);
  g_strfreev(envp);
  if (!spawned) {
    result.err = error ? error->message : "spawn failed";
    g_clear_error(&error);
    return result;
  }
  result.status = g_spawn_check_wait_status(wait_status, nullptr) ? 0 : 1;
  result.out = out ? out : "";
  result.err = err ? err : "";
  g_free(out);
  g_free(err);
  return result;
}

// Names in a folder, for checking that no temporary file was left behind.
inline std::vector<std::string> folder_entries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::ranges::sort(names);
  return names;
}

}  // namespace pellum::testing
