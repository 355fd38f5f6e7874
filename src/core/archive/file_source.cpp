/*
 * Turns a file address into a request and opens the image a path names. The parser separates path
 * and query, unescapes the path and reads which variant, edge and page are wanted. The opener
 * checks the name, opens the file, then judges it again by its resolved name. Size and time come
 * from the same descriptor that is returned, so a caller reading from it gets the file that was
 * checked.
 */
#include "core/archive/file_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>

#include "core/archive/archive.h"
#include "core/base/os_error.h"
#include "core/base/uri_text.h"

namespace pellum {

std::string file_source_url(std::string_view absolute_path) {
  return std::string(kAppOrigin) + std::string(kFileSourcePrefix) + uri_escape(absolute_path, "!*'()");
}

namespace {

// The unsigned type matters: UTF-8 bytes from 0x80 up would be negative in a signed char and count
// as control characters.
bool has_control_character(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// At most six digits are taken, so the value stops at 999999 and cannot overflow an int. Signs,
// spaces and empty text give no number.
std::optional<int> whole_number(std::string_view text) {
  if (text.empty() || text.size() > 6) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

std::optional<Result<FileSourceRequest>> parse_file_source(std::string_view request_path) {
  // An empty optional means the address is of another kind; a malformed address of this kind gives
  // a failure inside the optional instead.
  if (!request_path.starts_with(kFileSourcePrefix)) return std::nullopt;
  std::string_view rest = request_path.substr(kFileSourcePrefix.size());
  rest = rest.substr(0, rest.find('#'));
  const auto question = rest.find('?');
  const std::string_view query = question == std::string_view::npos ? std::string_view{} : rest.substr(question + 1);
  FileSourceRequest request;
  // Unescaping comes after the split, so an escaped %3F or %23 in a file name stays part of the
  // path.
  auto path = uri_unescape(rest.substr(0, question));
  if (!path) return fail(FailureKind::invalid, "地址编码无效");
  request.path = std::move(*path);
  // A NUL would end the path the system opens early, after the extension was
  // checked on the whole text; no real file name needs any control character.
  if (has_control_character(rest) || has_control_character(request.path))
    return fail(FailureKind::invalid, "地址含有控制字符");

  bool chosen = false;
  // Lets one variant through per address: thumb=200&preview=800 is refused, and so is info given
  // twice.
  auto choose = [&](FileVariant variant) {
    if (chosen) return false;
    chosen = true;
    request.variant = variant;
    return true;
  };
  std::string_view remaining = query;
  while (!remaining.empty()) {
    const auto amp = remaining.find('&');
    const std::string_view pair = remaining.substr(0, amp);
    remaining = amp == std::string_view::npos ? std::string_view{} : remaining.substr(amp + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    const std::string_view key = pair.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
    if (key == "info") {
      if (!choose(FileVariant::Info)) return fail(FailureKind::invalid, "地址格式不对");
      continue;
    }
    // Read for whatever key comes, but a missing number is an error only for the keys below that
    // need one.
    const auto number = whole_number(value);
    if (key == "thumb" || key == "preview") {
      if (!number || !choose(key == "thumb" ? FileVariant::Thumb : FileVariant::Preview))
        return fail(FailureKind::invalid, "地址格式不对");
      // An edge out of range is moved to the nearest limit, not refused.
      request.edge = std::clamp(*number, kMinRenderEdge, kMaxRenderEdge);
    } else if (key == "page") {
      if (!number || *number < 1) return fail(FailureKind::invalid, "地址格式不对");
      // A repeated page key overwrites the earlier one.
      request.page = *number;
    }
    // Other keys (a cache-busting counter, say) do not change what is served.
  }
  return request;
}

Result<OpenedImage> open_file_source(const std::string& path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kImageTypes{{
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"tif", "image/tiff"},
      {"tiff", "image/tiff"},
      {"webp", "image/webp"},
      {"gif", "image/gif"},
      {"bmp", "image/bmp"},
      {"svg", "image/svg+xml"},
  }};
  auto type_of = [](std::string_view file_path) {
    // Only the last component is examined, so the dot in /scan.png/notes does not make notes an
    // image.
    const auto slash = file_path.rfind('/');
    const std::string ext = extension_of(slash == std::string_view::npos ? file_path : file_path.substr(slash + 1));
    for (const auto& [e, t] : kImageTypes)
      if (ext == e) return t;
    return std::string_view{};
  };
  if (path.empty() || path.front() != '/') return fail(FailureKind::invalid, "不是绝对路径");
  if (has_control_character(path)) return fail(FailureKind::invalid, "地址含有控制字符");
  // Judged on the name first so that nothing else is even opened.
  if (type_of(path).empty()) return fail("不是图片文件");

  // O_NONBLOCK: opening a pipe named like an image must not wait for a writer.
  OpenedImage opened;
  opened.fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (opened.fd.get() < 0) return fail(os_failure(errno));
  struct stat st {};
  // Asking the descriptor, not the path, describes the file opened even if the name has since been
  // replaced.
  if (::fstat(opened.fd.get(), &st) != 0) return fail(os_failure(errno));
  if (!S_ISREG(st.st_mode)) return fail("不是普通文件");

  // The decision rests on the file actually opened: a link named like an image
  // that leads to any other file is refused.
  const std::string self = "/proc/self/fd/" + std::to_string(opened.fd.get());
  std::array<char, 4096> target{};
  // readlink writes no terminator, so the text is taken by the returned length.
  const ssize_t n = ::readlink(self.c_str(), target.data(), target.size() - 1);
  if (n > 0) {
    opened.resolved_path.assign(target.data(), static_cast<std::size_t>(n));
  } else {
    // Reached when /proc gives no answer; realpath allocates its result, which is freed once
    // copied.
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) return fail(os_failure(errno));
    opened.resolved_path = real;
    std::free(real);
  }
  // The served type follows the link's target: photo.png leading to scan.tif is sent as
  // image/tiff.
  opened.type = std::string(type_of(opened.resolved_path));
  if (opened.type.empty()) return fail("不是图片文件");
  opened.size = static_cast<std::uint64_t>(st.st_size);
  // Seconds and nanoseconds join in one number: 2 s and 5 ns give 2000000005.
  opened.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return opened;
}

}  // namespace pellum
