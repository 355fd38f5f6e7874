// The program's side of the image module: finds and opens it once, on the
// first image asked for, and calls through its table from then on.
#include <dlfcn.h>

#include <cstring>

#include "core/archive/image_module.h"
#include "core/base/program_module.h"

namespace pellum {
namespace {

std::string dl_failure() {
  const char* text = dlerror();
  return text != nullptr ? text : "unknown error";
}

Result<const ImageModule*> find_and_load() {
  auto paths = image_module_paths();
  if (!paths) return fail(paths.error());
  auto found = find_program_module(*paths, "图片模块");
  if (!found) return fail(found.error());
  return load_image_module(*found);
}

// Opened on first use: several workers may ask at once, and the first one
// loads it while the others wait for its outcome (a function-local static
// is initialised exactly once). A failure is kept too: the files do not
// change under a running program, and trying again on every image would
// only repeat it.
const Result<const ImageModule*>& image_module() {
  static const Result<const ImageModule*> module = find_and_load();
  return module;
}

}  // namespace

Result<const ImageModule*> load_image_module(const std::string& path) {
  // RTLD_LOCAL keeps the module's symbols (and libvips') out of the program's
  // look-ups; RTLD_NODELETE because libvips cannot be unloaded once started.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle == nullptr) return fail("无法载入图片模块 " + path + "：" + dl_failure());
  dlerror();
  auto entry = reinterpret_cast<ImageModuleEntry>(dlsym(handle, kImageModuleEntry));
  if (entry == nullptr) return fail("图片模块 " + path + " 没有入口 " + kImageModuleEntry + "：" + dl_failure());
  const ImageModule* module = entry();
  if (module == nullptr || module->size != sizeof(ImageModule) || module->version == nullptr ||
      std::strcmp(module->version, kImageModuleVersion) != 0 || module->read_image_info == nullptr ||
      module->render_image == nullptr || module->render_image_jpeg == nullptr) {
    const std::string theirs = module != nullptr && module->version != nullptr ? module->version : "?";
    return fail("图片模块 " + path + " 属于另一版本（" + theirs + "），本程序为 " + kImageModuleVersion);
  }
  return module;
}

Result<std::vector<std::string>> image_module_paths() { return program_module_paths(PELLUM_IMAGE_MODULE_FILE); }

Result<ImageInfo> read_image_info(int fd) {
  const auto& module = image_module();
  if (!module) return fail(module.error());
  return (*module)->read_image_info(fd);
}

Result<RenderedImage> render_image(int fd, int edge, int page) {
  const auto& module = image_module();
  if (!module) return fail(module.error());
  return (*module)->render_image(fd, edge, page);
}

}  // namespace pellum

namespace pellum {

Result<RenderedImage> render_image_jpeg(int fd, int edge, int page) {
  const auto& module = image_module();
  if (!module) return fail(module.error());
  return (*module)->render_image_jpeg(fd, edge, page);
}

}  // namespace pellum
