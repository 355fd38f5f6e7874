/*
 * Builds the four export commands and adds them to a dispatcher. Each command couples a list of
 * argument checks with a run function that reads its arguments through at() and typed gets, so a
 * new argument needs its check declared along with the code that reads it. Three of the commands
 * ask the host for the target path first and reply JSON null when none is chosen, while write_xlsx
 * gets its path from the caller. A writer then does the work, and its failure becomes the
 * command's error.
 */
#include "core/export/export_commands.h"

#include <glib.h>

#include "core/base/os_error.h"
#include "core/base/replacement_file.h"
#include "core/export/pdf_record.h"
#include "core/export/xlsx_writer.h"

namespace pellum {
namespace {

// A chosen path goes back to the page as JSON text, which must be valid UTF-8
// even when the file system's name is not.
Json path_reply(const std::string& path) { return Json(fs_text(path)); }

// `content` is the file's text as it is, or with `encoding` "base64" its
// bytes in base64 (a binary document such as .docx).
Result<void> check_encoding(const Json& value) {
  // A Json value of another type compares unequal to the string, so a number gets this same error
  // without a separate type test.
  if (value != "base64") return fail(FailureKind::invalid, "expected \"base64\"");
  return {};
}

Result<Json> run_export_file(const Json& args, HostServices& host) {
  const auto chosen = host.save_file(SaveDialogRequest{
      .title = "导出文件",
      .default_name = args.at("defaultName").get<std::string>(),
      .filter_name = args.at("filterName").get<std::string>(),
      .extensions = {args.at("ext").get<std::string>()},
  });
  if (!chosen) return Json(nullptr);
  const auto& content = args.at("content").get_ref<const std::string&>();
  std::string decoded;
  // The key's presence alone selects decoding, because check_encoding accepts just one value.
  if (args.contains("encoding")) {
    gsize length = 0;
    // The length has to come from the decoder, since decoded bytes may include NUL: "AAEC" gives
    // 00 01 02, length 3. The buffer is GLib's, hence the copy and g_free.
    guchar* bytes = g_base64_decode(content.c_str(), &length);
    decoded.assign(reinterpret_cast<const char*>(bytes), length);
    g_free(bytes);
  }
  if (auto written = replace_file_contents(*chosen, args.contains("encoding") ? decoded : content); !written)
    return fail(os_failure(written.error(), "写入文件失败："));
  return path_reply(*chosen);
}

Result<Json> run_export_pdf(const FontSearch& fonts, const Json& args, HostServices& host) {
  const auto chosen = host.save_file(SaveDialogRequest{
      .title = "导出 PDF",
      .default_name = args.at("defaultName").get<std::string>(),
      .filter_name = "PDF 文档",
      .extensions = {"pdf"},
  });
  if (!chosen) return Json(nullptr);
  // Searched after the dialog, so cancelling costs no font reading, and a missing font fails
  // before the target is touched.
  auto font = find_chinese_font(fonts);
  if (!font) return std::unexpected(font.error());
  // An empty title makes write_pdf_record use kPdfRecordTitle.
  const std::string title = args.contains("title") ? args.at("title").get<std::string>() : std::string();
  // blocks_from_json does not validate types itself; check_block_list on the command covers the
  // members it reads.
  if (auto written = write_pdf_record(blocks_from_json(args.at("blocks")), *font, *chosen, title); !written)
    return std::unexpected(written.error());
  return path_reply(*chosen);
}

Result<void> check_absolute_path(const Json& value) {
  // The type test must come first, because get_ref throws on a value that is not a string.
  // "out/a.xlsx" is refused, as it would depend on the process's working directory.
  if (!value.is_string() || value.get_ref<const std::string&>().empty() ||
      !std::filesystem::path(value.get_ref<const std::string&>()).is_absolute())
    return fail(FailureKind::invalid, "expected an absolute path");
  return {};
}

Result<Json> run_write_xlsx(const Json& args) {
  const auto& path = args.at("path").get_ref<const std::string&>();
  if (auto written = write_xlsx_workbook(args.at("sheets"), path); !written) return std::unexpected(written.error());
  return path_reply(path);
}

Result<Json> run_export_xlsx(const Json& args, HostServices& host) {
  const auto chosen = host.save_file(SaveDialogRequest{
      .title = "导出文件",
      .default_name = args.at("defaultName").get<std::string>(),
      .filter_name = args.at("filterName").get<std::string>(),
      .extensions = {"xlsx"},
  });
  if (!chosen) return Json(nullptr);
  if (auto written = write_xlsx_workbook(args.at("sheets"), *chosen); !written) return std::unexpected(written.error());
  return path_reply(*chosen);
}

}  // namespace

Command write_xlsx_command() {
  return Command{
      .name = "write_xlsx",
      .args = {{.key = "path", .type = ArgType::Custom, .check = check_absolute_path},
               {.key = "sheets", .type = ArgType::Custom, .check = check_xlsx_sheets}},
      .runs_on = RunsOn::Task,
      .run = [](const Json& args, HostServices&) { return run_write_xlsx(args); },
  };
}

Command export_xlsx_command() {
  return Command{
      .name = "export_xlsx",
      .args = {{"defaultName"}, {"filterName"}, {.key = "sheets", .type = ArgType::Custom, .check = check_xlsx_sheets}},
      .runs_on = RunsOn::Task,
      .run = run_export_xlsx,
  };
}

Command export_file_command() {
  return Command{
      .name = "export_file",
      .args = {{"content"},
               {"defaultName"},
               {"filterName"},
               {"ext"},
               {.key = "encoding", .type = ArgType::Custom, .check = check_encoding, .optional = true}},
      .runs_on = RunsOn::Task,
      .run = run_export_file,
  };
}

// The command keeps the search settings, not a font: the lambda owns them and each run searches
// anew.
Command export_pdf_command(FontSearch fonts) {
  return Command{
      .name = "export_pdf",
      .args = {{"defaultName"},
               {.key = "blocks", .type = ArgType::Custom, .check = check_block_list},
               {.key = "title", .optional = true}},
      .runs_on = RunsOn::Task,
      .run = [fonts = std::move(fonts)](const Json& args,
                                        HostServices& host) { return run_export_pdf(fonts, args, host); },
  };
}

void register_export_commands(Dispatcher& dispatcher) {
  dispatcher.add(export_file_command());
  // Uses the default FontSearch: the fixed Windows paths, then the system's fontconfig.
  dispatcher.add(export_pdf_command());
  dispatcher.add(write_xlsx_command());
  dispatcher.add(export_xlsx_command());
}

}  // namespace pellum
