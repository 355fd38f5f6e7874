/*
 * Locates a shared object from the running executable's folder, opens it and looks up one function
 * in it without calling it. The path list is built first, then searched in order, and a failure at
 * any step comes back as a Result with a text for the user.
 */
#include "core/base/program_module.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

namespace pellum {
namespace {

// Reading dlerror also clears it, so call this once per failure. It may return null, which a
// std::string cannot be built from.
std::string dl_failure() {
  const char* text = dlerror();
  return text != nullptr ? text : "unknown error";
}

}  // namespace

Result<std::vector<std::string>> program_module_paths(const std::string& file_name) {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("无法确定程序所在的文件夹：" + ec.message());
  const auto folder = exe.parent_path();
  return std::vector<std::string>{
      (folder / PELLUM_MODULE_INSTALLED_DIR / file_name).lexically_normal().string(),
      (folder / file_name).string(),
  };
}

Result<std::string> find_program_module(const std::vector<std::string>& paths, const std::string& what) {
  std::string looked;
  for (const auto& path : paths) {
    std::error_code ec;
    // A path that cannot be checked counts as missing, and the search goes on.
    if (std::filesystem::exists(path, ec)) return path;
    looked += (looked.empty() ? "" : "、") + path;
  }
  return fail(FailureKind::unavailable, "找不到" + what + "：" + looked);
}

Result<ProgramModuleEntry> find_program_module_entry(const std::vector<std::string>& paths, const char* entry,
                                                     const std::string& what) {
  auto found = find_program_module(paths, what);
  if (!found) return fail(found.error());
  const std::string& path = *found;
  // RTLD_LOCAL keeps the module's symbols (and its libraries') out of the
  // program's look-ups; RTLD_NODELETE because its tables are kept for good.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  // A file that exists but does not load ends the attempt; later paths are not tried.
  if (handle == nullptr) return fail(FailureKind::unavailable, "无法载入" + what + " " + path + "：" + dl_failure());
  // Drops any older error, so that the text below comes from dlsym.
  dlerror();
  void* address = dlsym(handle, entry);
  if (address == nullptr) return fail(what + " " + path + " 没有入口 " + entry + "：" + dl_failure());
  return ProgramModuleEntry{path, address};
}

}  // namespace pellum
