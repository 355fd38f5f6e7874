/*
 * Loads the archive module, checks its table of libzip functions against this build and keeps the
 * outcome for the whole process.
 */
#include "core/export/zip_module.h"

#include <string>

#include "core/base/program_module.h"

namespace pellum {
namespace {

Result<const ZipModule*> find_and_load() {
  auto paths = program_module_paths(PELLUM_ZIP_MODULE_FILE);
  if (!paths) return fail(paths.error());
  auto table = open_program_module<ZipModule>(*paths, kZipModuleEntry, "压缩包模块");
  if (!table) return fail(table.error());
  const ZipModule* module = *table;
  // The size catches an added or dropped entry; the number catches changes of the same size, such
  // as swapped entries.
  if (module->size != sizeof(ZipModule) || module->interface != kZipModuleInterface)
    return fail("压缩包模块属于另一版本：" + std::to_string(module->interface) + "，本程序要 " +
                std::to_string(kZipModuleInterface));
  return module;
}

}  // namespace

const Result<const ZipModule*>& zip_module() {
  static const Result<const ZipModule*> module = find_and_load();
  return module;
}

}  // namespace pellum
