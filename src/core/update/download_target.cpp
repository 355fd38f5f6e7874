/*
 * Takes a download from a reserved temporary file to its final name, and keeps the last used
 * folder in a one-line file. A caller reserves first, then passes the returned path to
 * complete_download or discard_download. The temporary file lies in the target's own folder
 * because a rename cannot cross file systems.
 */
#include "core/update/download_target.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "core/base/os_error.h"
#include "core/base/replacement_file.h"
#include "core/base/unique_fd.h"

namespace pellum {
namespace {

constexpr std::string_view kPartSuffix = ".part";

Failure write_failure(int error_number) { return os_failure(error_number, "写入文件失败："); }

}  // namespace

Result<std::filesystem::path> reserve_download_file(const std::filesystem::path& target) {
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  pattern += kPartSuffix;
  // mkstemps writes the random letters into `pattern` itself; the suffix length, 5, tells it where
  // the six X end. The descriptor closes on return, but the empty file stays and holds the name.
  const UniqueFd fd(::mkstemps(pattern.data(), static_cast<int>(kPartSuffix.size())));
  if (fd.get() < 0) return fail(write_failure(errno));
  return std::filesystem::path(pattern);
}

Result<void> complete_download(const std::filesystem::path& temporary, const std::filesystem::path& target,
                               const ReplaceFault& fault) {
  if (auto done = commit_written_file(temporary, target, fault); !done) return fail(write_failure(done.error()));
  return {};
}

void discard_download(const std::filesystem::path& temporary) noexcept {
  // The result of unlink is ignored, so a second call does no harm.
  if (!temporary.empty()) ::unlink(temporary.c_str());
}

std::optional<std::filesystem::path> remembered_download_folder(const std::filesystem::path& memory_file) {
  std::ifstream in(memory_file, std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line) || line.empty()) return std::nullopt;
  std::filesystem::path folder(line);
  std::error_code ec;
  // A relative path would depend on the working directory of the moment, so it counts as nothing
  // stored.
  if (!folder.is_absolute() || !std::filesystem::is_directory(folder, ec)) return std::nullopt;
  return folder;
}

void remember_download_folder(const std::filesystem::path& memory_file, const std::filesystem::path& folder) noexcept {
  // The function is noexcept, so an exception from building paths or strings would otherwise end
  // the program.
  try {
    std::error_code ec;
    std::filesystem::create_directories(memory_file.parent_path(), ec);
    // Only the next dialog's starting folder is at stake, so a failure is let go.
    (void)replace_file_contents(memory_file, folder.string() + '\n', LinkAtTarget::Replace);
  } catch (...) {
    // Only the next dialog's starting folder is lost.
  }
}

Json download_outcome(const Result<std::filesystem::path>& outcome) {
  // Linux file names may hold any bytes, while JSON text has to be UTF-8, hence fs_text.
  if (outcome) return Json{{"ok", true}, {"path", fs_text(outcome->string())}};
  return Json{{"ok", false}, {"error", fs_text(outcome.error().text)}};
}

}  // namespace pellum
