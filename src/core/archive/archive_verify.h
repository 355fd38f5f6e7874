// Verifying archived files against their records: every recorded file is
// read again and its SHA-256 compared with the one recorded when it was
// archived; the archive folders are looked through for files no record names.
// Nothing on disk is changed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/archive/archive_copy.h"
#include "core/base/result.h"

namespace pellum {

inline constexpr std::string_view kVerifyCancelledText = "校验已取消";

struct RecordedFile {
  std::string path;
  std::string sha256;                 // empty: recorded before files were hashed
  std::optional<std::uint64_t> size;  // as recorded
};

enum class VerifyState { Intact, Changed, Missing, Unhashed, Unreadable };
std::string_view verify_state_name(VerifyState state);

struct VerifiedFile {
  std::string path;
  VerifyState state = VerifyState::Missing;
  std::string sha256;      // what the file holds now; empty when it could not be read
  std::uint64_t size = 0;  // on disk now
  std::string error;       // the system's reason, for Unreadable
};

struct VerifyReport {
  std::vector<VerifiedFile> files;      // in the order of the records
  std::vector<std::string> unrecorded;  // files in the folders that no record names
};

struct VerifyOptions {
  std::stop_token stop;
  // Called on the verifying thread when a file starts and after every chunk.
  std::function<void(const ArchiveProgress&)> progress;
};

[[nodiscard]] Result<VerifyReport> verify_archive(const std::vector<RecordedFile>& records,
                                                  const std::vector<std::string>& folders,
                                                  const VerifyOptions& options = {});

Json to_json(const VerifyReport& report);

}  // namespace pellum
