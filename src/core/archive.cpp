/*
 * Copies experiment files into a dated directory tree and gives them systematic names.
 * copy_into_archive checks the parts of the directory path, creates the directory, then takes the
 * sources in order: it builds a name with archive_name, creates that file exclusively and fills it
 * through copy_contents. A record is added only once the copy has been closed without error, and
 * to_json turns such a record into JSON. Failures come back as a Result holding a message for the
 * user.
 */
#include "core/archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include <glib.h>

#include "core/os_error.h"
#include "core/unique_fd.h"

namespace pellum {
namespace fs = std::filesystem;

Json to_json(const ArchivedFile& file) {
  Json out = Json::object();
  out["name"] = file.name;
  out["orig_name"] = file.orig_name;
  out["size"] = file.size;
  out["path"] = file.path;
  return out;
}

// Pads to two digits and does not cut longer numbers: 7 gives "07", 100 gives "100".
std::string running_number(std::uint64_t seq) {
  std::string digits = std::to_string(seq);
  return digits.size() < 2 ? "0" + digits : digits;
}

// Looks at the last dot only: "scan.TIFF" gives "tiff" and "a.tar.gz" gives "gz". A dot in first
// or last place gives an empty extension.
std::string extension_of(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == file_name.size()) return {};
  const std::string ext = fs_text(file_name.substr(dot + 1));
  // GLib lower-cases beyond ASCII and returns a new string, which has to be released with g_free
  // after the copy.
  gchar* lower = g_utf8_strdown(ext.c_str(), static_cast<gssize>(ext.size()));
  std::string out(lower);
  g_free(lower);
  return out;
}

// Project "P1", template "WB", date "20261113", seq 3, extension "png" and collision 2 give
// "P1_WB_20261113_03_2.png"; collision 0 leaves out the "_2".
std::string archive_name(std::string_view project_code, std::string_view tpl_code, std::string_view date,
                         std::uint64_t seq, std::string_view extension, std::uint64_t collision) {
  std::string name;
  name.append(project_code).append("_").append(tpl_code).append("_").append(date).append("_");
  name += running_number(seq);
  if (collision > 0) name += "_" + std::to_string(collision);
  if (!extension.empty()) name.append(".").append(extension);
  return name;
}

// The first variable that is set and holds valid UTF-8 wins, USERPROFILE before HOME. If neither
// qualifies, the path starts at the current directory.
std::string default_archive_root() {
  std::string base = ".";
  for (const char* var : {"USERPROFILE", "HOME"}) {
    const char* value = std::getenv(var);
    if (value != nullptr && g_utf8_validate(value, -1, nullptr)) {
      base = value;
      break;
    }
  }
  return fs_text((fs::path(base) / "Documents" / "PellumLab").string());
}

namespace {


// Each value becomes one directory level, so a slash would add levels and ".." would climb out of
// the one above. A NUL would cut the path short when it is passed on as a C string.
Result<void> check_component(std::string_view key, const std::string& value) {
  if (value.empty() || value == "." || value == ".." || value.find('/') != std::string::npos ||
      value.find('\0') != std::string::npos)
    return fail("创建目录失败：" + std::string(key) + " 的值 \"" + fs_text(value) + "\" 不是单个目录名");
  return {};
}

// Copies all of src into dst; the kernel copies in place where it can.
int copy_contents(int src, int dst) {
  // Returns 0 or an errno value. Both ways of copying use the descriptors' own file positions, so
  // read and write can carry on exactly where the kernel copy stopped.
  bool kernel_copy = true;
  for (;;) {
    if (kernel_copy) {
      // Asks for up to 1 GiB at a time; a shorter count just leads to another round, and 0 means
      // the end of the source.
      const ssize_t n = ::copy_file_range(src, nullptr, dst, nullptr, 1 << 30, 0);
      if (n > 0) continue;
      if (n == 0) return 0;
      if (errno == EINTR) continue;
      // These errors mean the kernel cannot copy between this pair of files, not that the data is
      // bad, so the rest goes through the buffer. Other errors end the copy.
      if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL) {
        kernel_copy = false;
        continue;
      }
      return errno;
    }
    static constexpr std::size_t kChunk = 1 << 20;
    // One buffer of 1 MiB per thread, kept between files so that it is not allocated again for
    // each one.
    static thread_local std::vector<char> buffer(kChunk);
    const ssize_t got = ::read(src, buffer.data(), buffer.size());
    if (got == 0) return 0;
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // write may accept fewer bytes than offered, so the remainder is offered again from `done`.
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(dst, buffer.data() + done, static_cast<std::size_t>(got - done));
      if (put < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      done += put;
    }
  }
}

// stat follows symbolic links, so a link to a regular file counts; a path that cannot be examined
// does not.
bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// The first error ends the batch. Files finished before it stay in the archive, while their
// records are not returned.
Result<std::vector<ArchivedFile>> copy_into_archive(const ArchiveBatch& batch) {
  for (const auto& [key, value] : {std::pair<std::string_view, const std::string&>{"projectCode", batch.project_code},
                                   {"tplCode", batch.tpl_code},
                                   {"date", batch.date}})
    if (auto ok = check_component(key, value); !ok) return std::unexpected(ok.error());

  const fs::path dir = fs::path(batch.root) / batch.project_code / batch.tpl_code / batch.date;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail("创建目录失败：" + os_error_text(ec));
  if (!fs::is_directory(dir, ec)) return fail("创建目录失败：" + os_error_text(ENOTDIR));

  std::vector<ArchivedFile> copied;
  std::uint64_t seq = batch.start_seq;
  for (const auto& source : batch.paths) {
    // Skipped sources use up no number: start 5 with a file, a folder and a file gives 05 and 06.
    if (!is_regular_file(source)) continue;
    const std::string orig_name = fs_text(fs::path(source).filename().string());
    const std::string ext = extension_of(fs::path(source).filename().string());
    auto copy_failed = [&](int error) { return fail("复制 " + orig_name + " 失败：" + os_error_text(error)); };

    UniqueFd src(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (src.get() < 0) return copy_failed(errno);
    struct stat st {};
    const std::uint64_t size = ::fstat(src.get(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;

    // Exclusive creation: a name taken by anything, even between our test and
    // the copy, moves on to the next collision suffix instead of overwriting.
    std::string name;
    fs::path target;
    int dst_fd = -1;
    // If number 05 is taken, 05_1 is tried next, then 05_2. Only EEXIST may continue the loop;
    // another error, such as a missing permission, would repeat without end.
    for (std::uint64_t collision = 0;; ++collision) {
      name = archive_name(batch.project_code, batch.tpl_code, batch.date, seq, ext, collision);
      target = dir / name;
      dst_fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (dst_fd >= 0) break;
      if (errno != EEXIST) return copy_failed(errno);
    }
    UniqueFd dst(dst_fd);
    int error = copy_contents(src.get(), dst.get());
    // Some write errors are reported only on close, so the copy does not count as done before that
    // has succeeded.
    if (error == 0) error = dst.close_checked();
    if (error != 0) {
      ::unlink(target.c_str());  // no half-written file under an archive name
      return copy_failed(error);
    }
    copied.push_back({name, orig_name, size, fs_text(target.string())});
    ++seq;
  }
  return copied;
}

}  // namespace pellum
