// Builds an audit journal of COUNT entries (as the host appends them, in
// batches) and times, in interleaved rounds, opening it (the first page the
// record tab shows) against `tail -n 50` of the same file, and verifying its
// chain against `sha256sum` of it: both anchors read the same bytes the same
// way, so the ratios say what the journal's own work costs. Appending one entry
// (lock, the tail read, one write, fsync) is timed against writing and
// flushing a line of the same size to a plain file beside it.
//   audit_journal_bench FOLDER [COUNT] [ROUNDS]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/workspace/audit_journal.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double run_shell(const std::string& command) {
  const auto t0 = Clock::now();
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
  return seconds_since(t0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: audit_journal_bench FOLDER [COUNT] [ROUNDS]\n");
    return 2;
  }
  namespace fs = std::filesystem;
  const fs::path root = argv[1];
  const int count = argc > 2 ? std::atoi(argv[2]) : 100000;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 9;
  const fs::path file = pellum::audit_journal_file(root);

  const auto built = Clock::now();
  const pellum::AuditAuthor author{"Bench User", "w-bench"};
  constexpr int kBatch = 1000;
  for (int at = 0; at < count; at += kBatch) {
    std::vector<pellum::Json> batch;
    for (int i = at; i < std::min(count, at + kBatch); ++i) {
      pellum::Json e = {
          {"id", "a_" + std::to_string(i)}, {"ts", 1790000000000 + i},
          {"action", "编辑记录"},           {"detail", "qPCR 复孔 " + std::to_string(i) + "（第 3 次修改）"},
          {"project", "p_bench"},           {"experiment", "e_" + std::to_string(i % 40)}};
      e["changes"] = pellum::Json::array({{{"what", "field:退火温度"}, {"before", "60"}, {"after", "62"}}});
      batch.push_back(std::move(e));
    }
    auto done = pellum::append_audit_entries(file, batch, {}, author, 0);
    if (!done) {
      std::fprintf(stderr, "append failed: %s\n", done.error().c_str());
      return 1;
    }
  }
  std::printf("journal: %d entries, %.1f MB, built in %.2f s\n", count, static_cast<double>(fs::file_size(file)) / 1e6,
              seconds_since(built));

  const std::string quoted = "'" + file.string() + "'";
  std::vector<double> page, tail, verify, digest, append, plain;
  const fs::path beside = root / "plain.txt";
  int next_id = count;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = Clock::now();
    auto first = pellum::read_audit_page(file, 0, 50, {});
    page.push_back(seconds_since(t0));
    if (!first || first->entries.size() != 50) return 1;
    tail.push_back(run_shell("tail -n 50 " + quoted + " > /dev/null"));

    t0 = Clock::now();
    auto chain = pellum::verify_audit_chain(file);
    verify.push_back(seconds_since(t0));
    if (!chain || chain->fault != pellum::ChainFault::None || chain->lines != static_cast<std::uint64_t>(count + r)) {
      std::fprintf(stderr, "the chain did not verify\n");
      return 1;
    }
    digest.push_back(run_shell("sha256sum " + quoted + " > /dev/null"));

    pellum::Json one = {{"id", "a_" + std::to_string(next_id++)},
                        {"ts", 1790000000000},
                        {"action", "归档文件"},
                        {"detail", "3 个 → qPCR"},
                        {"project", "p_bench"},
                        {"experiment", "e_1"}};
    t0 = Clock::now();
    if (!pellum::append_audit_entries(file, {one}, {}, author, 0)) return 1;
    append.push_back(seconds_since(t0));
    const std::string line(460, 'x');
    t0 = Clock::now();
    const int fd = ::open(beside.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()) || ::fsync(fd) != 0)
      return 1;
    ::close(fd);
    plain.push_back(seconds_since(t0));
  }
  std::printf("first page of 50: %.2f ms   tail -n 50: %.2f ms   ratio %.2f\n", median(page) * 1e3, median(tail) * 1e3,
              median(page) / median(tail));
  std::printf("append one entry: %.2f ms   write + fsync a line: %.2f ms   ratio %.2f\n", median(append) * 1e3,
              median(plain) * 1e3, median(append) / median(plain));
  std::printf("verify the chain: %.1f ms   sha256sum: %.1f ms   ratio %.2f\n", median(verify) * 1e3,
              median(digest) * 1e3, median(verify) / median(digest));
}
