/*
 * Builds a progress hook that blocks the thread calling it while the copied bytes have reached the
 * number in a file. The file is opened again every 20 ms, so edits take effect during a wait.
 */
#include "core/archive/copy_budget.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace pellum {

std::function<void(const ArchiveProgress&)> copy_budget(std::stop_token stop,
                                                        std::function<void(const ArchiveProgress&)> report) {
#ifdef PELLUM_AUTOMATION
  const char* file = std::getenv("PELLUM_COPY_BUDGET");
  if (file == nullptr || *file == '\0') return {};
  return [path = std::string(file), stop = std::move(stop), report = std::move(report)](const ArchiveProgress& p) {
    for (;;) {
      std::ifstream in(path);
      if (!in) return;
      std::uint64_t budget = 0;
      in >> budget;
      // With 1000 in the file, 999 bytes pass and 1000 wait.
      if (p.bytes_done < budget || stop.stop_requested()) return;
      if (report) report(p);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
#else
  (void)stop;
  (void)report;
  return {};
#endif
}

}  // namespace pellum
