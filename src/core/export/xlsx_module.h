// The workbook writer lives in a module of its own, the only part of the
// program linked against libxlsxwriter (and, through it, libcrypto and
// minizip), opened on the first workbook instead of at every start.
#pragma once

#include <cstddef>

#include "core/base/result.h"
#include "core/desktop/build_identity.h"

namespace pellum {

// What the module hands the program; `size` and `version` are checked before
// anything is called, as for the image module.
struct XlsxModule {
  std::size_t size;
  const char* version;
  // Writes checked sheets (core/export/xlsx_writer.h) as a workbook to the
  // file `made`, keeping its temporary files in `tmpdir`.
  Result<void> (*write)(const Json& sheets, const char* made, const char* tmpdir);
};

inline constexpr const char* kXlsxModuleVersion = build_identity::kVersion.data();
inline constexpr char kXlsxModuleEntry[] = "pellum_xlsx_module";
using XlsxModuleEntry = const XlsxModule* (*)();

// Finds and opens this program's module once (where the image module is) and
// keeps the outcome for the life of the process.
[[nodiscard]] const Result<const XlsxModule*>& xlsx_module();

}  // namespace pellum
