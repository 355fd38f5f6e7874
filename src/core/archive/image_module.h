// The image code lives in a module of its own, the only part of the program
// linked against libvips: libvips and its format libraries (some thirty shared
// libraries) are then mapped on the first image shown instead of at every
// start. read_image_info and render_image (image_render.h) open it on first
// use and call through the table it hands over.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/archive/image_render.h"
#include "core/base/result.h"
#include "core/desktop/build_identity.h"

namespace pellum {

// What the module hands the program. `size` and `version` are checked before
// anything is called: a module left from another build (a package upgraded
// under a running program) is refused instead of called with other layouts.
struct ImageModule {
  std::size_t size;
  const char* version;
  Result<ImageInfo> (*read_image_info)(int fd);
  Result<RenderedImage> (*render_image)(int fd, int edge, int page);
  Result<RenderedImage> (*render_image_jpeg)(int fd, int edge, int page);
};

inline constexpr const char* kImageModuleVersion = build_identity::kVersion.data();

// The module's one exported function, extern "C": returns its table.
inline constexpr char kImageModuleEntry[] = "pellum_image_module";
using ImageModuleEntry = const ImageModule* (*)();

// Opens the module at `path` and checks its table. A module once opened stays
// for the life of the process (libvips keeps threads and types registered).
[[nodiscard]] Result<const ImageModule*> load_image_module(const std::string& path);

// Where this program's module is, most likely first: under the installed
// program's private library folder, reached from the folder of the running
// executable, then in that folder itself (the build tree). Fixed when the
// program is built; nothing from the environment.
[[nodiscard]] Result<std::vector<std::string>> image_module_paths();

}  // namespace pellum
