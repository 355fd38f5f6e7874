/*
 * Keeps the native parts' language and theme, and translates their texts. The page's two strings
 * become an Appearance in appearance_from_page; apply_appearance stores it in two process-wide
 * atomics, and current_appearance reads it back. The Chinese text serves as the key throughout:
 * native_text goes from it to English and chinese_for_shown goes back, both by scanning kTable.
 */
#include "core/desktop/native_texts.h"

#include <atomic>

#include "core/bridge/host_services.h"
#include "core/desktop/app_identity.h"
#include "core/desktop/menu_items.h"

namespace pellum {
namespace {

// Wording follows the page's own dictionary where it has the same text.
const std::vector<std::pair<std::string_view, std::string_view>> kTable = {
    // menu bar
    {"文件", "File"},
    {"新建课题", "New project"},
    {"切换数据目录...", "Change data folder..."},
    {"导出当前课题", "Export current project"},
    {"选择格式导出...", "Export as..."},
    {"导出为 PDF（另存为）...", "Export as PDF (save as)..."},
    {"导出为 Word (.doc)...", "Export as Word (.doc)..."},
    {"导出为 Excel (.xls)...", "Export as Excel (.xls)..."},
    {"导出 .eln...", "Export .eln..."},
    {"导出全部课题 (.eln)...", "Export all projects (.eln)..."},
    {"导入 .eln...", "Import .eln..."},
    {"实验模板...", "Templates..."},
    {"校验归档...", "Verify archive..."},
    {"从历史恢复…", "Restore from history..."},
    {"退出", "Quit"},
    {"编辑", "Edit"},
    {"撤销", "Undo"},
    {"重做", "Redo"},
    {"剪切", "Cut"},
    {"复制", "Copy"},
    {"粘贴", "Paste"},
    {"全选", "Select all"},
    {"视图", "View"},
    {"全屏", "Full screen"},
    {"刷新", "Reload"},
    {"主题", "Theme"},
    {"浅色", "Light"},
    {"深色", "Dark"},
    {"语言", "Language"},
    {"简体中文", "Chinese (Simplified)"},
    {"帮助", "Help"},
    {"检测更新...", "Check for updates..."},
    {"在线客服", "Support"},
    {"产品手册", "User manual"},
    {"访问官网", "Visit website"},
    {"关于 Pellum Lab", "About Pellum Lab"},
    // About box
    {"实验数据管理与自动归档", "Lab data management and automatic archiving"},
    {"官网：", "Website: "},
    {"确定", "OK"},
    // close confirmation
    {"确认关闭 Pellum Lab？", "Quit Pellum Lab?"},
    {"已归档的数据不会丢失，正在编辑的内容请先保存。",
     "Archived data will not be lost. Please save what you are editing first."},
    {"正在归档文件：退出会取消这一批归档，本批已复制的文件会被移除。",
     "Files are being archived: quitting cancels this batch and removes the files it has copied so far."},
    {"取消", "Cancel"},
    // file choosers
    {"选择Pellum Lab 数据目录", "Choose the Pellum Lab data folder"},
    {"选择要归档的实验数据", "Choose experiment data to archive"},
    {"导出文件", "Export file"},
    {"导出 PDF", "Export PDF"},
    {"PDF 文档", "PDF document"},
    {"导出 .eln", "Export .eln"},
    {"导入 .eln", "Import .eln"},
    {"下载文件", "Download file"},
    {"Word 文档", "Word document"},
    {"Excel 表格", "Excel workbook"},
    {"保存", "Save"},
    {"选择", "Select"},
};

// The enums are stored as ints and cast back when read. The starting values match the defaults of
// Appearance, so the native parts begin in Chinese and light until the page's choice is applied.
std::atomic<int> g_language{static_cast<int>(UiLanguage::Chinese)};
std::atomic<int> g_theme{static_cast<int>(UiTheme::Light)};

}  // namespace

// The result starts out as Chinese and light, so "zh" and "light" only have to be let through. The
// match is exact: "EN" or an empty text fails, and a bad theme fails the whole call even when the
// language was valid.
Result<Appearance> appearance_from_page(std::string_view lang, std::string_view theme) {
  Appearance appearance;
  if (lang == "en") appearance.language = UiLanguage::English;
  else if (lang != "zh") return fail(FailureKind::invalid, "invalid args: lang must be \"zh\" or \"en\"");
  if (theme == "dark") appearance.theme = UiTheme::Dark;
  else if (theme != "light") return fail(FailureKind::invalid, "invalid args: theme must be \"light\" or \"dark\"");
  return appearance;
}

// Hands out the table itself, not a copy. Its views point at string literals, so they stay valid
// for the whole run.
const std::vector<std::pair<std::string_view, std::string_view>>& native_text_table() { return kTable; }

// The whole text has to match a key exactly, punctuation included: "导出 .eln..." and "导出 .eln" are
// separate entries. A text without an entry is shown in Chinese even when English is chosen.
std::string native_text(std::string_view chinese, UiLanguage language) {
  if (language == UiLanguage::English)
    for (const auto& [zh, en] : kTable)
      if (zh == chinese) return std::string(en);
  return std::string(chinese);
}

// "Quit" in English gives "退出". A text that is not in the English column comes back unchanged, so
// a Chinese label passes through as it is. Should two entries ever share an English text, the
// earlier one would win.
std::string chinese_for_shown(std::string_view shown, UiLanguage language) {
  if (language == UiLanguage::English)
    for (const auto& [zh, en] : kTable)
      if (en == shown) return std::string(zh);
  return std::string(shown);
}

// The line breaks are added here and are not part of the keys, since the description and the
// website label are looked up as separate entries.
std::string localized_about_text(std::string_view site, UiLanguage language) {
  if (language == UiLanguage::Chinese) return about_text(site);
  std::string text = std::string(kProductName) + " v" + std::string(kVersion) + "\n";
  text += native_text("实验数据管理与自动归档", language) + "\n\n";
  text += native_text("官网：", language);
  text += site;
  return text;
}

Appearance current_appearance() {
  return {static_cast<UiLanguage>(g_language.load()), static_cast<UiTheme>(g_theme.load())};
}

void set_current_appearance(Appearance appearance) {
  g_language.store(static_cast<int>(appearance.language));
  g_theme.store(static_cast<int>(appearance.theme));
}

// Only records the choice for later calls of current_appearance; nothing already on screen is
// relabelled here.
void HostServices::apply_appearance(const Appearance& appearance) { set_current_appearance(appearance); }

}  // namespace pellum
