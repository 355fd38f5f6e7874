// Finds the Chinese font the PDF record is set in: the Windows system fonts by
// their fixed paths first, then a Chinese TrueType font known to fontconfig.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace pellum {

inline constexpr std::string_view kNoChineseFontText = "未找到可用中文字体（simhei.ttf）";

struct FontFile {
  std::filesystem::path path;
  unsigned face_index = 0;  // the face inside a font collection (.ttc)
  std::string bytes;        // the whole file, read once for this export
};

// The four Windows font files, in the order they are tried.
[[nodiscard]] std::vector<std::filesystem::path> windows_font_candidates();

struct FontSearch {
  std::vector<std::filesystem::path> candidates = windows_font_candidates();
  // Folders scanned for a Chinese TrueType font when no candidate is readable.
  // Unset: the fonts the system's fontconfig set-up knows.
  std::optional<std::vector<std::filesystem::path>> fontconfig_dirs;
};

// The first candidate that exists and can be read whole, else the first
// readable Chinese (zh-cn) font with TrueType outlines that fontconfig lists,
// proportional faces before monospaced ones. Fails with kNoChineseFontText.
// Whether the bytes really are a usable font is the PDF writer's concern.
[[nodiscard]] Result<FontFile> find_chinese_font(const FontSearch& search);

}  // namespace pellum
