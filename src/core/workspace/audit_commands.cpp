/*
 * Registers three dispatcher commands that let the page append to the audit journal, read it in
 * pages and fetch one project's lines. The custom checks describe which argument shapes are
 * acceptable, and the handlers then read the arguments without testing their types again. Each
 * handler turns the given root into the journal's path, calls the matching journal function and
 * either passes its error on or packs the result as JSON. They run as tasks and keep no state
 * between calls.
 */
#include "core/workspace/audit_commands.h"

#include <chrono>

#include "core/workspace/audit_journal.h"

namespace pellum {
namespace {

// The number is repeated in the failure text of check_entries, so both must change together.
constexpr std::size_t kLargestBatch = 1000;
constexpr std::uint32_t kLargestPage = 500;

// Serves both `entries` and `imports`, each with its own limit of 1000. The first bad entry
// rejects the whole list.
Result<void> check_entries(const Json& value) {
  if (!value.is_array()) return fail("invalid type: expected a list of audit entries");
  if (value.size() > kLargestBatch) return fail("invalid audit entries: at most 1000 at once");
  for (const auto& entry : value)
    if (auto ok = check_audit_entry(entry); !ok) return ok;
  return {};
}

Result<void> check_offset(const Json& value) {
  // A non-negative number may be stored as signed or unsigned; both are taken, so the later
  // conversion to 64 unsigned bits cannot wrap.
  if (value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0)) return {};
  return fail("invalid type: expected a byte offset");
}

Result<void> check_writer(const Json& value) {
  // The limit counts bytes, so an id with non-ASCII characters may hold fewer than 128 of them.
  if (value.is_string() && value.get_ref<const std::string&>().size() <= 128) return {};
  return fail("invalid type: expected an installation id of at most 128 bytes");
}

// An archive root named by the page: an absolute path.
Result<std::filesystem::path> root_of(const Json& args) {
  std::filesystem::path root = args.at("root").get<std::string>();
  if (!root.is_absolute()) return fail("审计日志需要数据目录的绝对路径");
  return root;
}

// A missing key gives an empty list, which is how left-out `imports` reach the journal.
std::vector<Json> list_of(const Json& args, const char* key) {
  std::vector<Json> out;
  if (args.contains(key))
    for (const auto& item : args.at(key)) out.push_back(item);
  return out;
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void register_audit_commands(Dispatcher& dispatcher) {
  // Answers {hashes, written, skipped, lines}; `imports` go first into an empty journal only.
  dispatcher.add({"audit_append",
                  {{"root"},
                   {.key = "writer", .type = ArgType::Custom, .check = check_writer},
                   {.key = "entries", .type = ArgType::Custom, .check = check_entries},
                   {.key = "imports", .type = ArgType::Custom, .check = check_entries, .optional = true}},
                  RunsOn::Task,
                  [](const Json& args, HostServices&) -> Result<Json> {
                    auto root = root_of(args);
                    if (!root) return std::unexpected(root.error());
                    // Only the installation id comes from the page; the user's name is taken from
                    // the system account.
                    const AuditAuthor author{account_real_name(), args.at("writer").get<std::string>()};
                    // The current time only names the file for an unfinished last line; the
                    // entries keep their own `ts`.
                    auto appended = append_audit_entries(audit_journal_file(*root), list_of(args, "entries"),
                                                         list_of(args, "imports"), author, now_ms());
                    if (!appended) return std::unexpected(appended.error());
                    Json out = Json::object();
                    out["hashes"] = appended->hashes;
                    out["written"] = appended->written;
                    out["skipped"] = appended->skipped;
                    out["lines"] = appended->last_line;
                    if (appended->torn_bytes > 0) out["tornBytes"] = appended->torn_bytes;
                    return out;
                  }});

  // A page of entries, newest first, ending before byte `before` (0: the end).
  dispatcher.add({"audit_page",
                  {{"root"},
                   {.key = "before", .type = ArgType::Custom, .check = check_offset, .optional = true},
                   {"limit", ArgType::U32},
                   {.key = "project", .optional = true},
                   {.key = "experiment", .optional = true}},
                  RunsOn::Task,
                  [](const Json& args, HostServices&) -> Result<Json> {
                    auto root = root_of(args);
                    if (!root) return std::unexpected(root.error());
                    AuditFilter filter;
                    if (args.contains("project")) filter.project = args.at("project").get<std::string>();
                    if (args.contains("experiment")) filter.experiment = args.at("experiment").get<std::string>();
                    // Leaving `before` out means the same as 0: start at the journal's end.
                    const std::uint64_t before = args.contains("before") ? args.at("before").get<std::uint64_t>() : 0;
                    // A larger limit is cut down without an error: 2000 gives at most 500 entries.
                    const std::uint32_t limit = std::min(args.at("limit").get<std::uint32_t>(), kLargestPage);
                    auto page = read_audit_page(audit_journal_file(*root), before, limit, filter);
                    if (!page) return std::unexpected(page.error());
                    Json out = Json::object();
                    out["entries"] = page->entries;
                    // The caller sends this back as `before` to get older entries. Once it is 0
                    // the first line has been reached, and sending 0 would start again at the end.
                    out["next"] = page->next;
                    out["lines"] = page->last_line;
                    return out;
                  }});

  // One project's lines as they stand in the journal, oldest first (for its exports).
  dispatcher.add({"audit_project_lines",
                  {{"root"}, {"project"}},
                  RunsOn::Task,
                  [](const Json& args, HostServices&) -> Result<Json> {
                    auto root = root_of(args);
                    if (!root) return std::unexpected(root.error());
                    auto lines = project_audit_lines(audit_journal_file(*root), args.at("project").get<std::string>());
                    if (!lines) return std::unexpected(lines.error());
                    // The lines go out as texts, not parsed objects, because their hashes cover
                    // the exact bytes.
                    return Json(*lines);
                  }});
}

}  // namespace pellum
