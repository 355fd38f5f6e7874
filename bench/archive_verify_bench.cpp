// Verifies the given files through the real verify path (each read again and
// its SHA-256 taken) as records without digests, and prints the time it took
// and how many files were read whole. Built and run by bench/archive_verify.sh.
//   archive_verify_bench FILE...
#include <chrono>
#include <cstdio>
#include <vector>

#include "core/archive/archive_verify.h"

int main(int argc, char** argv) {
  using namespace pellum;
  if (argc < 2) {
    std::fprintf(stderr, "usage: archive_verify_bench FILE...\n");
    return 2;
  }
  std::vector<RecordedFile> records;
  for (int i = 1; i < argc; ++i) records.push_back({argv[i], {}, std::nullopt});
  const auto start = std::chrono::steady_clock::now();
  const auto report = verify_archive(records, {});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!report) {
    std::printf("verify failed: %s\n", report.error().c_str());
    return 1;
  }
  std::size_t read = 0;
  for (const auto& file : report->files) read += file.state == VerifyState::Unhashed ? 1 : 0;
  std::printf("%zu of %zu files read in %.3f s\n", read, report->files.size(), seconds);
  return read == report->files.size() ? 0 : 1;
}
