/*
 * Finds the text module's file, opens it and hands out its function table, checked against the
 * layout this program was built with.
 */
#include "core/search/text_module.h"

#include <string>

#include "core/base/program_module.h"

namespace pellum {
namespace {

Result<const TextModule*> find_and_load() {
  auto paths = program_module_paths(PELLUM_TEXT_MODULE_FILE);
  if (!paths) return fail(paths.error());
  auto table = open_program_module<TextModule>(*paths, kTextModuleEntry, "文本读取模块");
  if (!table) return fail(table.error());
  const TextModule* module = *table;
  // Checked before any function pointer is used, since another layout would put them elsewhere.
  if (module->size != sizeof(TextModule) || module->interface != kTextModuleInterface)
    return fail("文本读取模块属于另一版本：" + std::to_string(module->interface) + "，本程序要 " +
                std::to_string(kTextModuleInterface));
  return module;
}

}  // namespace

const Result<const TextModule*>& text_module() {
  // Initialised once, even with several threads calling.
  static const Result<const TextModule*> module = find_and_load();
  return module;
}

}  // namespace pellum
