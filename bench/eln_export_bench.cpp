// Streams every file of a folder into an .eln through the export's ZIP writer
// and prints the time and the process's memory before and at its peak.
//   eln_export_bench FOLDER OUT.eln
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/export/eln_zip.h"

namespace {

// Finds the VmRSS line in the process's status; std::stol skips the blanks before the number and
// stops at the unit after it. The result is -1 if there is no such line.
long resident_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// On Linux ru_maxrss is in kilobytes and is a high-water mark: it does not fall when memory is
// freed, so it is compared with the resident size read before the export.
long peak_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: eln_export_bench FOLDER OUT.eln\n");
    return 2;
  }
  namespace fs = std::filesystem;
  std::vector<pellum::ElnSourceFile> files;
  for (const auto& entry : fs::recursive_directory_iterator(argv[1]))
    if (entry.is_regular_file())
      files.push_back({"data/" + fs::relative(entry.path(), argv[1]).string(), entry.path().string(), {}});
  // Directory iteration has no set order; sorting by entry name writes the same folder in the same
  // order on each run.
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.entry < b.entry; });

  // Read after the file list is built, so that the list counts as held memory.
  const long before = resident_kb();
  const auto t0 = std::chrono::steady_clock::now();
  auto written = pellum::write_eln(
      argv[2], "bench", files,
      [](const std::vector<pellum::StreamedFile>& streamed) -> pellum::Result<std::string> {
        return "{\"@graph\":[],\"files\":" + std::to_string(streamed.size()) + "}";
      },
      {});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!written) {
    std::fprintf(stderr, "export failed: %s\n", written.error().text.c_str());
    return 1;
  }
  std::printf("eln export: %zu files in %.3f s; resident %ld KB before, peak %ld KB (growth %ld KB)\n", files.size(),
              seconds, before, peak_kb(), peak_kb() - before);
}
