// The audit journal beside the record: .pellum-lab/audit.jsonl, one entry a
// line, each line carrying the SHA-256 of the line before it (the first: of a
// fixed opening text) and its own, so that a line changed, removed or moved
// later is found by reading the file once from the start.
//
// A line is written by this module only, always in the form
//
//   {"n":<line number>,"prev":"<hash of line n-1>", ...entry..., "hash":"<own hash>"}
//
// where the own hash is the SHA-256 of every byte of the line before
// `,"hash":"`. Appending takes an exclusive lock on the file (an open file
// description lock, which other processes, other threads of this one and NFS
// all respect), reads only the end of the file, and flushes before it answers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace pellum {

inline constexpr std::string_view kAuditJournalName = "audit.jsonl";
// What the first line's `prev` is the hash of.
inline constexpr std::string_view kAuditGenesis = "Pellum Lab audit journal, format 1";

std::filesystem::path audit_journal_file(const std::filesystem::path& root);
std::string audit_genesis_hash();

// Who writes: the person (the account's real name) and the installation.
struct AuditAuthor {
  std::string user;
  std::string installation;
};

// The account's real name, or its login name when it has none.
std::string account_real_name();

// Checks one entry the page sends: {id, ts, action, detail, project?,
// experiment?, changes?}; the reason for a bad one.
[[nodiscard]] Result<void> check_audit_entry(const Json& entry);

struct AuditAppended {
  std::vector<std::string> hashes;  // one per entry asked for, in order (also for one skipped)
  std::size_t written = 0;
  std::size_t skipped = 0;       // ids already among the journal's last lines
  std::uint64_t last_line = 0;   // the journal's line count afterwards
  std::uint64_t torn_bytes = 0;  // an unfinished last line set aside before writing
};

// Appends `entries` (checked with check_audit_entry) in order. `imports`, the
// entries of the log kept in the document before there was a journal, go
// first, marked as imported, and only when the journal is empty. An entry
// whose id is among the journal's last lines is not written again; its answer
// is the hash already there. An unfinished last line (a writer that died
// mid-line) is kept in .pellum-lab/audit-torn-<time>.txt and cut off first.
[[nodiscard]] Result<AuditAppended> append_audit_entries(const std::filesystem::path& file,
                                                         const std::vector<Json>& entries,
                                                         const std::vector<Json>& imports, const AuditAuthor& author,
                                                         std::int64_t now_ms);

struct AuditFilter {
  std::string project;     // empty: any
  std::string experiment;  // empty: any
};

struct AuditPage {
  std::vector<Json> entries;  // newest first; each the line's object with "offset" added
  std::uint64_t next = 0;     // where the next (older) page ends; 0 when the start was reached
  std::uint64_t last_line = 0;
};

// Up to `limit` entries that end at or before byte `before` (0: the end),
// read backwards from there; with a filter at most `scan_budget` bytes are
// looked through, so a rare experiment answers a short page and a `next`.
[[nodiscard]] Result<AuditPage> read_audit_page(const std::filesystem::path& file, std::uint64_t before,
                                                std::size_t limit, const AuditFilter& filter,
                                                std::uint64_t scan_budget = std::uint64_t{8} << 20);

// Every line of one project's entries as it stands in the journal, oldest first.
[[nodiscard]] Result<std::vector<std::string>> project_audit_lines(const std::filesystem::path& file,
                                                                   std::string_view project,
                                                                   const std::stop_token& stop = {});

enum class ChainFault { None, Changed, Missing, OutOfOrder, Truncated };
std::string_view chain_fault_name(ChainFault fault);

struct ChainReport {
  bool exists = false;
  std::uint64_t lines = 0;  // complete lines read
  ChainFault fault = ChainFault::None;
  std::uint64_t line = 0;   // the first broken line (1-based), for a fault
  std::uint64_t found = 0;  // for Missing and OutOfOrder: the line number the entry carries
  std::string last_hash;    // the hash of the last line read
};

// Reads the journal once from the start, in chunks, and names the first broken
// link: a line whose bytes no longer give its hash or that does not carry the
// hash of the line before it (Changed), a gap in the line numbers (Missing), a
// line from elsewhere in the file (OutOfOrder), an unfinished last line
// (Truncated). With `expect_lines`, a journal shorter than that is Missing at
// the first line past its end.
[[nodiscard]] Result<ChainReport> verify_audit_chain(const std::filesystem::path& file,
                                                     std::optional<std::uint64_t> expect_lines = std::nullopt,
                                                     const std::stop_token& stop = {});

Json to_json(const ChainReport& report);

}  // namespace pellum
