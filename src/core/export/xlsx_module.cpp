/*
 * Finds the workbook module on disk, opens it and hands out its function table only once size and
 * version match this program, keeping the first outcome, failure included, so a module put in
 * place later goes unnoticed until a restart.
 */
#include "core/export/xlsx_module.h"

#include <dlfcn.h>

#include <cstring>
#include <string>

#include "core/base/program_module.h"

namespace pellum {
namespace {

Result<const XlsxModule*> find_and_load() {
  auto paths = program_module_paths(PELLUM_XLSX_MODULE_FILE);
  if (!paths) return fail(paths.error());
  auto found = find_program_module(*paths, "表格模块");
  if (!found) return fail(found.error());
  void* handle = dlopen(found->c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle == nullptr) {
    const char* text = dlerror();
    return fail("无法载入表格模块 " + *found + "：" + (text ? text : "unknown error"));
  }
  auto entry = reinterpret_cast<XlsxModuleEntry>(dlsym(handle, kXlsxModuleEntry));
  const XlsxModule* module = entry ? entry() : nullptr;
  // The order matters: `size` is compared first, since with another layout the fields after it
  // could not be read reliably.
  if (module == nullptr || module->size != sizeof(XlsxModule) || module->version == nullptr ||
      std::strcmp(module->version, kXlsxModuleVersion) != 0 || module->write == nullptr)
    return fail("表格模块 " + *found + " 属于另一版本，本程序为 " + kXlsxModuleVersion);
  return module;
}

}  // namespace

const Result<const XlsxModule*>& xlsx_module() {
  static const Result<const XlsxModule*> module = find_and_load();
  return module;
}

}  // namespace pellum
