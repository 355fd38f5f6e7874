/*
 * Carries a local image path through a URL and back to the file's bytes. file_source_url
 * percent-encodes the whole path into one component behind a fixed prefix, file_source_path undoes
 * this for a request path, and read_file_source checks a path before loading it. The functions
 * share no changing state.
 */
#include "core/file_source.h"

#include <sys/stat.h>

#include <array>
#include <fstream>
#include <iterator>

#include "core/archive.h"
#include "core/os_error.h"

namespace pellum {

std::string percent_encode_component(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: as a negative char, a byte from 0x80 up would make c >> 4 index
  // outside kHex. Each byte of a UTF-8 character is encoded by itself, so "é" becomes "%C3%A9".
  for (unsigned char c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == '.' || c == '!' || c == '~' || c == '*' || c == '\'' || c == '(' || c == ')';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' without two hex digits after it is copied unchanged, so "50%" stays "50%", while "%2F"
    // gives 2 * 16 + 15 = 47, a '/'.
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string file_source_url(std::string_view absolute_path) {
  return std::string(kAppOrigin) + std::string(kFileSourcePrefix) + percent_encode_component(absolute_path);
}

std::optional<std::string> file_source_path(std::string_view request_path) {
  if (!request_path.starts_with(kFileSourcePrefix)) return std::nullopt;
  std::string_view rest = request_path.substr(kFileSourcePrefix.size());
  // Cutting the query and fragment before decoding keeps an encoded "%3F" or "%23" as part of the
  // file name.
  rest = rest.substr(0, rest.find_first_of("?#"));
  return percent_decode(rest);
}

Result<ServedFile> read_file_source(const std::string& path) {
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
  const auto slash = path.rfind('/');
  // Only the last component is passed on, so a dot in a folder name is not taken for the start of
  // an extension.
  const std::string ext = extension_of(slash == std::string::npos ? path : path.substr(slash + 1));
  std::string_view type;
  for (const auto& [e, t] : kImageTypes)
    if (ext == e) type = t;
  if (type.empty()) return fail("不是图片文件");
  if (path.empty() || path.front() != '/') return fail("不是绝对路径");
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(os_error_text(errno));
  // stat follows symbolic links, so a link to a regular file passes. Checking before the open
  // matters because opening a FIFO could block until a writer appears.
  if (!S_ISREG(st.st_mode)) return fail("不是普通文件");
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(os_error_text(errno));
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return ServedFile{std::move(body), std::string(type)};
}

}  // namespace pellum
