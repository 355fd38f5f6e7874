// Downloads a large installer from a loopback server through the real download
// path and prints throughput, how far peak memory grew during the transfer
// (the body must stream to disk, never sit in memory whole), and how many
// progress events were sent and how closely they followed each other; then
// the time the curl command takes for the same body, the anchor.
// Built and run by bench/update_download.sh.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "core/update/update_digest.h"
#include "core/update/update_download.h"
#include "support/loopback_http_server.h"
#include "support/temp_dir.h"
#include "support/update_host.h"

namespace {

long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace pellum;
  const std::size_t mib = argc > 1 ? std::stoul(argv[1]) : 256;
  const std::string piece(64 * 1024, 'x');

  testing::LoopbackHttpServer server([&](const testing::SeenRequest&) {
    testing::Reply reply;
    reply.pieces = {piece};
    reply.repeat = mib * 16;
    return reply;
  });
  testing::TempDir tmp;
  const UpdateConfig config = testing::update_test_config(server.origin(), tmp.path());

  Sha256 whole;
  for (std::size_t i = 0; i < mib * 16; ++i) whole.update(piece);
  const std::string expected = whole.hex_digest();

  std::printf("body: %zu MiB\n", mib);
  for (const bool verify : {false, true}) {
    testing::UpdateHost host;
    UpdateState state;
    state.set_info(UpdateInfo{"9.9.9", "", server.origin() + "/setup.exe", verify ? expected : ""});

    const long rss_before = peak_rss_kib();
    const auto start = std::chrono::steady_clock::now();
    auto result = run_update_download(state, host, config);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long rss_after = peak_rss_kib();
    if (!result) {
      std::printf("download failed: %s\n", result.error().text.c_str());
      return 1;
    }

    const auto events = host.events();
    std::size_t progress = 0;
    double min_gap_ms = 1e9;
    for (std::size_t i = 1; i < events.size(); ++i) {
      if (events[i].value["state"] != "progress") continue;
      ++progress;
      min_gap_ms = std::min(min_gap_ms, std::chrono::duration<double, std::milli>(events[i].at - events[i - 1].at).count());
    }
    std::printf("%s\n", verify ? "with sha256 check:" : "without sha256 member:");
    std::printf("  time:               %.2f s (%.0f MiB/s)\n", seconds, static_cast<double>(mib) / seconds);
    std::printf("  peak RSS growth:    %ld KiB\n", rss_after - rss_before);
    std::printf("  progress events:    %zu (at most %.0f allowed)\n", progress, seconds * 1000 / 150 + 1);
    std::printf("  closest two events: %.1f ms\n", progress > 0 ? min_gap_ms : 0.0);
  }

  const std::string command =
      "curl -sS -o '" + (tmp.path() / "curl-copy").string() + "' '" + server.origin() + "/setup.exe'";
  const auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) {
    std::printf("curl failed\n");
    return 1;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("curl command:\n  time:               %.2f s (%.0f MiB/s)\n", seconds, static_cast<double>(mib) / seconds);
  return 0;
}
