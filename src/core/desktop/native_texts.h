// The language and theme of the native parts (menu bar, message boxes, file
// choosers), which follow what the page chose, and the one table of English
// texts for every Chinese text those parts show.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.h"

namespace pellum {

enum class UiLanguage { Chinese, English };
enum class UiTheme { Light, Dark };

struct Appearance {
  UiLanguage language = UiLanguage::Chinese;
  UiTheme theme = UiTheme::Light;
  bool operator==(const Appearance&) const = default;
};

// {"lang": "zh"|"en", "theme": "light"|"dark"} as the page sends it.
[[nodiscard]] Result<Appearance> appearance_from_page(std::string_view lang, std::string_view theme);

// Every Chinese text of the native parts with its English text.
[[nodiscard]] const std::vector<std::pair<std::string_view, std::string_view>>& native_text_table();

// The text to show for `chinese` in `language`: the table's English text, or
// `chinese` itself in Chinese and for a text the table does not hold.
[[nodiscard]] std::string native_text(std::string_view chinese, UiLanguage language);

// Back from a shown text to the Chinese one the code works with (a scripted
// answer may name a button in either language).
[[nodiscard]] std::string chinese_for_shown(std::string_view shown, UiLanguage language);

// The About box's text in `language`; Chinese is
// "Pellum Lab v0.1.19\n实验数据管理与自动归档\n\n官网：<site>".
[[nodiscard]] std::string localized_about_text(std::string_view site, UiLanguage language);

// The appearance the native parts have now (process-wide; any thread).
[[nodiscard]] Appearance current_appearance();
void set_current_appearance(Appearance appearance);

}  // namespace pellum
