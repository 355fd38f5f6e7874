/*
 * Takes a download from a temporary file to its final name and remembers the folder used. A caller
 * reserves the file with reserve_download_file, has the data written there, then finishes with
 * complete_download, which removes the file itself on failure, or gives up with discard_download.
 * The remembered folder is kept separately as one line of text.
 */
#include "core/update/download_target.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "core/base/os_error.h"
#include "core/base/unique_fd.h"

namespace pellum {
namespace {

constexpr std::string_view kPartSuffix = ".part";

std::string fail_text(int error_number) { return "写入文件失败：" + os_error_text(error_number); }

}  // namespace

Result<std::filesystem::path> reserve_download_file(const std::filesystem::path& target) {
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  // The file sits beside the target because rename() cannot cross file systems. mkstemps replaces
  // the six X's in place, so pattern then holds the real name: "report.pdf" gives ".report.pdf.",
  // six characters and ".part".
  std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  pattern += kPartSuffix;
  const UniqueFd fd(::mkstemps(pattern.data(), static_cast<int>(kPartSuffix.size())));
  if (fd.get() < 0) return fail(fail_text(errno));
  return std::filesystem::path(pattern);
}

Result<void> complete_download(const std::filesystem::path& temporary, const std::filesystem::path& target) {
  UniqueFd fd(::open(temporary.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    // Saved first because the unlink in discard_download may overwrite errno.
    const int error = errno;
    discard_download(temporary);
    return fail(fail_text(error));
  }
  // The data is flushed before the rename; otherwise a crash could leave the target name on
  // incomplete content.
  const bool synced = ::fsync(fd.get()) == 0;
  const int sync_error = errno;
  fd.reset();
  if (!synced) {
    discard_download(temporary);
    return fail(fail_text(sync_error));
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const int error = errno;
    discard_download(temporary);
    return fail(fail_text(error));
  }
  return {};
}

void discard_download(const std::filesystem::path& temporary) noexcept {
  if (!temporary.empty()) ::unlink(temporary.c_str());
}

std::optional<std::filesystem::path> remembered_download_folder(const std::filesystem::path& memory_file) {
  std::ifstream in(memory_file, std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line) || line.empty()) return std::nullopt;
  std::filesystem::path folder(line);
  std::error_code ec;
  // With an error code, is_directory returns false instead of throwing when the folder cannot be
  // examined.
  if (!folder.is_absolute() || !std::filesystem::is_directory(folder, ec)) return std::nullopt;
  return folder;
}

void remember_download_folder(const std::filesystem::path& memory_file, const std::filesystem::path& folder) noexcept {
  // An exception leaving a noexcept function would end the program. A stream that fails to open
  // does not throw here; the write is just dropped.
  try {
    std::error_code ec;
    std::filesystem::create_directories(memory_file.parent_path(), ec);
    std::ofstream out(memory_file, std::ios::binary | std::ios::trunc);
    out << folder.string() << '\n';
  } catch (...) {
    // Only the next dialog's starting folder is lost.
  }
}

Json download_outcome(const Result<std::filesystem::path>& outcome) {
  if (outcome) return Json{{"ok", true}, {"path", fs_text(outcome->string())}};
  return Json{{"ok", false}, {"error", fs_text(outcome.error())}};
}

}  // namespace pellum
