#include "core/export/font_search.h"

#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <tuple>

#include "core/base/c_owner.h"
#include "core/base/unique_fd.h"

namespace pellum {
namespace {

// Reads a regular file whole; nullopt when it cannot be opened or read to the end.
std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  const int fd = file.get();
  if (fd < 0) return std::nullopt;
  std::string bytes;
  struct stat info {};
  bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  if (ok) {
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[1 << 16];
    for (;;) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got > 0) {
        bytes.append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0) {
        break;
      } else if (errno != EINTR) {
        ok = false;
        break;
      }
    }
  }
  if (!ok) return std::nullopt;
  return bytes;
}

using FcConfigPtr = COwner<FcConfig, FcConfigDestroy>;
using FcPatternPtr = COwner<FcPattern, FcPatternDestroy>;
using FcObjectSetPtr = COwner<FcObjectSet, FcObjectSetDestroy>;
using FcFontSetPtr = COwner<FcFontSet, FcFontSetDestroy>;
using FcLangSetPtr = COwner<FcLangSet, FcLangSetDestroy>;

FcConfigPtr search_config(const FontSearch& search) {
  if (!search.fontconfig_dirs) return FcConfigPtr(FcConfigReference(nullptr));
  // A bare configuration holding only the fonts under the given folders. The
  // files are added one by one: adding a folder would try to write a font
  // cache, which a bare configuration has nowhere to put.
  FcConfigPtr config(FcConfigCreate());
  if (!config) return nullptr;
  for (const auto& dir : *search.fontconfig_dirs) {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_regular_file(ec))
        FcConfigAppFontAddFile(config.get(), reinterpret_cast<const FcChar8*>(it->path().c_str()));
    }
  }
  return config;
}

struct Listed {
  bool monospaced = false;
  std::string file;
  int index = 0;
};

// Chinese fonts with TrueType outlines; CFF-based ones are left out because
// cairo embeds them almost whole (close to a megabyte per PDF) instead of
// subsetting them to the glyphs used.
std::vector<Listed> list_chinese_truetype_fonts(FcConfig* config) {
  FcPatternPtr pattern(FcPatternCreate());
  FcLangSetPtr langs(FcLangSetCreate());
  if (!pattern || !langs) return {};
  FcLangSetAdd(langs.get(), reinterpret_cast<const FcChar8*>("zh-cn"));
  FcPatternAddLangSet(pattern.get(), FC_LANG, langs.get());
  FcPatternAddString(pattern.get(), FC_FONTFORMAT, reinterpret_cast<const FcChar8*>("TrueType"));
  FcPatternAddBool(pattern.get(), FC_OUTLINE, FcTrue);
  FcObjectSetPtr objects(FcObjectSetBuild(FC_FILE, FC_INDEX, FC_SPACING, nullptr));
  FcFontSetPtr fonts(FcFontList(config, pattern.get(), objects.get()));
  std::vector<Listed> out;
  if (!fonts) return out;
  for (int i = 0; i < fonts->nfont; ++i) {
    FcChar8* file = nullptr;
    if (FcPatternGetString(fonts->fonts[i], FC_FILE, 0, &file) != FcResultMatch || !file) continue;
    Listed item;
    item.file = reinterpret_cast<const char*>(file);
    if (FcPatternGetInteger(fonts->fonts[i], FC_INDEX, 0, &item.index) != FcResultMatch) item.index = 0;
    int spacing = FC_PROPORTIONAL;
    if (FcPatternGetInteger(fonts->fonts[i], FC_SPACING, 0, &spacing) == FcResultMatch)
      item.monospaced = spacing >= FC_MONO;
    out.push_back(std::move(item));
  }
  // Listing order depends on scan order; sorting makes the choice repeatable.
  std::ranges::sort(out, {}, [](const Listed& f) { return std::tie(f.monospaced, f.file, f.index); });
  return out;
}

}  // namespace

std::vector<std::filesystem::path> windows_font_candidates() {
  return {
      R"(C:\Windows\Fonts\simhei.ttf)",
      R"(C:\Windows\Fonts\simkai.ttf)",
      R"(C:\Windows\Fonts\msyh.ttf)",
      R"(C:\Windows\Fonts\simsun.ttf)",
  };
}

Result<FontFile> find_chinese_font(const FontSearch& search) {
  for (const auto& candidate : search.candidates) {
    if (auto bytes = read_whole_file(candidate))
      return FontFile{.path = candidate, .face_index = 0, .bytes = std::move(*bytes)};
  }
  FcConfigPtr config = search_config(search);
  if (config) {
    for (auto& listed : list_chinese_truetype_fonts(config.get())) {
      if (auto bytes = read_whole_file(listed.file))
        return FontFile{.path = listed.file,
                        .face_index = static_cast<unsigned>(std::max(listed.index, 0)),
                        .bytes = std::move(*bytes)};
    }
  }
  return fail(FailureKind::unavailable, std::string(kNoChineseFontText));
}

}  // namespace pellum
