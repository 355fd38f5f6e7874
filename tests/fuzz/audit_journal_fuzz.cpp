// The audit journal as a shared folder may hold it: any bytes. The chain check
// and the pages read it without fault, pages go back without overlap, and an
// append to whatever is there leaves a journal whose new line is chained to
// the line before, and a chain that was intact intact.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/workspace/audit_journal.h"
#include "fuzz_scratch.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pellum;
  static const fs::path root = fuzzing::scratch_folder() / "root";
  const fs::path file = audit_journal_file(root);
  fuzzing::put_file(file, std::string_view(reinterpret_cast<const char*>(data), size));

  auto before = verify_audit_chain(file);
  if (!before) std::abort();

  std::uint64_t next = 0;
  for (int pages = 0;; ++pages) {
    auto page = read_audit_page(file, next, 7, {});
    if (!page) std::abort();
    if (page->next != 0 && next != 0 && page->next >= next) std::abort();  // always further back
    next = page->next;
    if (next == 0 || pages > 100000) break;
  }
  (void)project_audit_lines(file, "p_1");

  const Json entry = {{"id", "a_fuzz"}, {"ts", 1}, {"action", "新建实验"}, {"project", "p_1"}};
  // A time of its own for each input, as the clock gives: an unfinished line is set aside under it.
  static std::int64_t now = 0;
  auto appended = append_audit_entries(file, {entry}, {}, {"u", "w"}, ++now);
  if (!appended) std::abort();
  auto after = verify_audit_chain(file);
  if (!after) std::abort();
  if (before->fault == ChainFault::None &&
      (after->fault != ChainFault::None || after->lines != before->lines + appended->written))
    std::abort();
  // Sent again, it is not written again.
  auto again = append_audit_entries(file, {entry}, {}, {"u", "w"}, now);
  if (!again || again->written != 0) std::abort();
  return 0;
}
