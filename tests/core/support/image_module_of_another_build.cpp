// A module with the image module's entry whose table comes from another build
// of the program, as one left behind by an upgrade would look.
#include "core/archive/image_module.h"

namespace {

pellum::Result<pellum::ImageInfo> no_info(int) { return pellum::fail("not this build"); }
pellum::Result<pellum::RenderedImage> no_render(int, int, int) { return pellum::fail("not this build"); }

const pellum::ImageModule kOther{sizeof(pellum::ImageModule), "0.0.0-other", &no_info, &no_render, &no_render};

}  // namespace

extern "C" __attribute__((visibility("default"))) const pellum::ImageModule* pellum_image_module() { return &kOther; }
