/*
 * Polls for a file every 20 ms to hold the calling thread.
 */
#include "core/base/automation_hold.h"

#ifdef PELLUM_AUTOMATION

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace pellum {

void hold_at(std::string_view point, const std::stop_token& stop) {
  const char* folder = std::getenv("PELLUM_HOLD");
  if (folder == nullptr || *folder == '\0') return;
  const std::filesystem::path hold = std::filesystem::path(folder) / std::string(point);
  std::error_code ec;
  if (!std::filesystem::exists(hold, ec)) return;
  // The temporary stream closes with this statement, so the marker is written before the wait
  // begins.
  std::ofstream(std::filesystem::path(folder) / (std::string(point) + ".reached")) << "reached\n";
  // An error from exists reads as absent and ends the wait.
  while (std::filesystem::exists(hold, ec) && !stop.stop_requested())
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace pellum

#endif
