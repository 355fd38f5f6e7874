#include "core/export/export_commands.h"

#include "core/base/os_error.h"
#include "core/base/replacement_file.h"
#include "core/export/pdf_record.h"

namespace pellum {
namespace {

// A chosen path goes back to the page as JSON text, which must be valid UTF-8
// even when the file system's name is not.
Json path_reply(const std::string& path) { return Json(fs_text(path)); }

Result<Json> run_export_file(const Json& args, HostServices& host) {
  const auto chosen = host.save_file(SaveDialogRequest{
      .title = "导出文件",
      .default_name = args.at("defaultName").get<std::string>(),
      .filter_name = args.at("filterName").get<std::string>(),
      .extensions = {args.at("ext").get<std::string>()},
  });
  if (!chosen) return Json(nullptr);
  const auto& content = args.at("content").get_ref<const std::string&>();
  if (auto written = replace_file_contents(*chosen, content); !written)
    return fail(os_failure(written.error(), "写入文件失败："));
  return path_reply(*chosen);
}

// Only asks where: for a file another command writes (a workbook from its
// sheets), so the dialog and the writing stay two steps the page joins.
Result<Json> run_pick_save_path(const Json& args, HostServices& host) {
  const auto chosen = host.save_file(SaveDialogRequest{
      .title = "导出文件",
      .default_name = args.at("defaultName").get<std::string>(),
      .filter_name = args.at("filterName").get<std::string>(),
      .extensions = {args.at("ext").get<std::string>()},
  });
  if (!chosen) return Json(nullptr);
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
  auto font = find_chinese_font(fonts);
  if (!font) return std::unexpected(font.error());
  if (auto written = write_pdf_record(blocks_from_json(args.at("blocks")), *font, *chosen); !written)
    return std::unexpected(written.error());
  return path_reply(*chosen);
}

}  // namespace

Command export_file_command() {
  return Command{
      .name = "export_file",
      .args = {{"content"}, {"defaultName"}, {"filterName"}, {"ext"}},
      .runs_on = RunsOn::Task,
      .run = run_export_file,
  };
}

Command pick_save_path_command() {
  return Command{
      .name = "pick_save_path",
      .args = {{"defaultName"}, {"filterName"}, {"ext"}},
      .runs_on = RunsOn::Task,
      .run = run_pick_save_path,
  };
}

Command export_pdf_command(FontSearch fonts) {
  return Command{
      .name = "export_pdf",
      .args = {{"defaultName"}, {.key = "blocks", .type = ArgType::Custom, .check = check_block_list}},
      .runs_on = RunsOn::Task,
      .run = [fonts = std::move(fonts)](const Json& args,
                                        HostServices& host) { return run_export_pdf(fonts, args, host); },
  };
}

void register_export_commands(Dispatcher& dispatcher) {
  dispatcher.add(export_file_command());
  dispatcher.add(pick_save_path_command());
  dispatcher.add(export_pdf_command());
}

}  // namespace pellum
