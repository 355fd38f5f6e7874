#include "core/base/text_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "core/base/os_error.h"
#include "core/base/replacement_file.h"
#include "core/base/unique_fd.h"
#include "core/base/utf8_text.h"

namespace pellum {
namespace fs = std::filesystem;

namespace {

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

bool is_within(const fs::path& inner, const fs::path& outer) {
  return std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end()).first == outer.end();
}

}  // namespace

Result<std::string> read_text_prefix(const std::string& path) {
  if (has_nul(path)) return fail(FailureKind::invalid, "路径中含有空字符");
  // O_NONBLOCK: opening a named pipe must not hang the main thread waiting for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(os_failure(errno));
  UniqueFd file(fd);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return fail(os_failure(errno));
  if (S_ISDIR(info.st_mode)) return fail(os_failure(EISDIR));
  // Devices and pipes can block or never end; a preview only makes sense for files.
  if (!S_ISREG(info.st_mode)) return fail("不是普通文件");

  std::string bytes(kReadTextLimit, '\0');
  std::size_t got = 0;
  while (got < kReadTextLimit) {
    const ssize_t n = ::read(file.get(), bytes.data() + got, kReadTextLimit - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_failure(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return decode_utf8_lossy(bytes);
}

Result<std::string> write_text_file(const std::string& root, const std::string& name, std::string_view content) {
  // The C calls below stop at the first NUL, which would write somewhere else than asked.
  if (has_nul(root) || has_nul(name)) return fail(FailureKind::invalid, "路径中含有空字符");
  if (name.empty()) return fail(FailureKind::invalid, "文件名为空");
  const fs::path relative(name);
  if (relative.has_root_path()) return fail(FailureKind::invalid, "文件名必须是相对路径：" + name);
  for (const auto& part : relative)
    if (part == "..") return fail(FailureKind::invalid, "文件名不能包含“..”：" + name);
  const fs::path leaf = relative.filename();
  if (leaf.empty() || leaf == ".") return fail(FailureKind::invalid, "文件名必须指向一个文件：" + name);

  const fs::path root_path(root);
  std::error_code ec;
  if (!root.empty()) {
    fs::create_directories(root_path, ec);
    if (ec) return fail(os_failure(ec));
  }
  const fs::path target = root_path / relative;

  // Directory levels inside `name` must already exist. Resolving them also
  // catches a linked directory that would carry the write outside `root`.
  const fs::path parent = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  const fs::path real_parent = fs::canonical(parent, ec);
  if (ec) return fail(os_failure(ec));
  const fs::path real_root = fs::canonical(root.empty() ? fs::path(".") : root_path, ec);
  if (ec) return fail(os_failure(ec));
  if (!is_within(real_parent, real_root)) return fail(FailureKind::invalid, "文件名指向目录之外：" + name);

  // A link at the name is replaced, never followed out of the folder.
  if (auto replaced = replace_file_contents(real_parent / leaf, content, LinkAtTarget::Replace); !replaced)
    return fail(os_failure(replaced.error()));
  return target.string();
}

}  // namespace pellum
