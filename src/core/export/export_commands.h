// The save-as exports: `export_file` writes a document the page built,
// `export_pdf` lays out the page's block list as a PDF record, `write_xlsx` and
// `export_xlsx` write a workbook.
#pragma once

#include "core/bridge/dispatcher.h"
#include "core/export/font_search.h"

namespace pellum {

// Both are task commands: the save dialog is asked for from the worker and the
// writing happens there too, so the window stays responsive.
[[nodiscard]] Command export_file_command();
[[nodiscard]] Command export_pdf_command(FontSearch fonts = {});
// `write_xlsx` {path, sheets} writes a workbook (core/export/xlsx_writer.h has
// the shape of `sheets`) to an absolute path the caller already has;
// `export_xlsx` {defaultName, filterName, sheets} asks for the path first.
// Both reply the written path; export_xlsx replies null when the dialog is cancelled.
[[nodiscard]] Command write_xlsx_command();
[[nodiscard]] Command export_xlsx_command();

void register_export_commands(Dispatcher& dispatcher);

}  // namespace pellum
