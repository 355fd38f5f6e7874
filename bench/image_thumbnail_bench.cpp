// Times one file-source answer for an image, as the host makes it: the
// thumbnail address form (or, given a page, the preview's) through the same
// look-up, decode and disk cache.
//   image_thumbnail_bench first|cached CACHE_DIR IMAGE [EDGE [PAGE]]
//   image_thumbnail_bench make IMAGE      writes the 20,000 × 20,000 test TIFF
//   image_thumbnail_bench photo IMAGE [PAGES]  writes a 6,000 × 4,000 8-bit RGB
//       picture (smooth shapes with grain, as a camera's), of PAGES pages in a TIFF
// Prints milliseconds, the process's peak resident memory and its growth over
// what it held before the request. Built and run by bench/image_thumbnail.sh.
#include <sys/resource.h>
#include <vips/vips.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/archive/file_source.h"
#include "core/archive/file_source_service.h"

namespace {

long peak_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A 16-bit ramp using the low 12 bits, as a camera writes it: strips, no
// compression. Streamed, so writing it takes little memory.
int make_image(const char* path) {
  if (vips_init("bench") != 0) return 1;
  VipsImage *xy = nullptr, *x = nullptr, *ramp = nullptr, *out = nullptr;
  const int failed = vips_xyz(&xy, 20000, 20000, nullptr) || vips_extract_band(xy, &x, 0, nullptr) ||
                     vips_linear1(x, &ramp, 0.2, 0.0, nullptr) || vips_cast_ushort(ramp, &out, nullptr) ||
                     vips_tiffsave(out, path, nullptr);
  for (VipsImage* image : {xy, x, ramp, out})
    if (image != nullptr) g_object_unref(image);
  if (failed) std::fprintf(stderr, "%s\n", vips_error_buffer());
  return failed ? 1 : 0;
}

// Each page the same picture shifted, so that pages differ.
int make_photo(const char* path, int pages) {
  if (vips_init("bench") != 0) return 1;
  constexpr int kWidth = 6000, kHeight = 4000;
  VipsImage *xy = nullptr, *x = nullptr, *y = nullptr, *sx = nullptr, *sy = nullptr, *sum = nullptr,
            *noise = nullptr, *noisy = nullptr, *grey = nullptr, *rgb = nullptr, *scaled = nullptr, *out = nullptr;
  double gains[] = {90.0, 72.0, 54.0}, offsets[] = {110.0, 130.0, 150.0};
  int failed = vips_xyz(&xy, kWidth, kHeight * pages, nullptr) || vips_extract_band(xy, &x, 0, nullptr) ||
               vips_extract_band(xy, &y, 1, nullptr) || vips_linear1(x, &sx, 0.002, 0.0, nullptr) ||
               vips_linear1(y, &sy, 0.0015, 0.0, nullptr) || vips_add(sx, sy, &sum, nullptr) ||
               vips_gaussnoise(&noise, kWidth, kHeight * pages, "sigma", 0.3, "mean", 0.0, nullptr) ||
               vips_add(sum, noise, &noisy, nullptr) || vips_sin(noisy, &grey, nullptr);
  if (!failed) {
    VipsImage* bands[] = {grey, grey, grey};
    VipsImage *grain = nullptr, *grainy = nullptr;
    // Grain at the pixel's scale too, as a sensor's: the copy keeps detail to encode.
    failed = vips_bandjoin(bands, &rgb, 3, nullptr) || vips_linear(rgb, &scaled, gains, offsets, 3, nullptr) ||
             vips_gaussnoise(&grain, kWidth, kHeight * pages, "sigma", 12.0, "mean", 0.0, nullptr) ||
             vips_add(scaled, grain, &grainy, nullptr) || vips_cast_uchar(grainy, &out, nullptr);
    for (VipsImage* image : {grain, grainy})
      if (image != nullptr) g_object_unref(image);
  }
  if (!failed) {
    VipsImage* typed = nullptr;
    failed = vips_copy(out, &typed, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr);
    if (!failed) {
      failed = pages > 1 ? vips_image_write_to_file(typed, path, "page_height", kHeight, nullptr)
                         : vips_image_write_to_file(typed, path, nullptr);
      g_object_unref(typed);
    }
  }
  for (VipsImage* image : {xy, x, y, sx, sy, sum, noise, noisy, grey, rgb, scaled, out})
    if (image != nullptr) g_object_unref(image);
  if (failed) std::fprintf(stderr, "%s\n", vips_error_buffer());
  return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "make") return make_image(argv[2]);
  if (argc >= 3 && std::string(argv[1]) == "photo") return make_photo(argv[2], argc > 3 ? std::atoi(argv[3]) : 1);
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s first|cached CACHE_DIR IMAGE [EDGE] | make IMAGE\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  const int edge = argc > 4 ? std::atoi(argv[4]) : 96;
  pellum::FileSourceService service(argv[2]);
  // Start the image library first, so its own start-up is not counted as growth.
  if (vips_init("bench") != 0) return 1;
  const int page = argc > 5 ? std::atoi(argv[5]) : 0;
  pellum::FileSourceRequest request{argv[3], page > 0 ? pellum::FileVariant::Preview : pellum::FileVariant::Thumb,
                                    edge, std::max(page, 1)};
  const long before = peak_kb();
  const auto start = std::chrono::steady_clock::now();
  auto reply = service.answer(request);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const long growth = peak_kb() - before;
  if (reply.status != 200) {
    std::fprintf(stderr, "failed (%d): %s\n", reply.status, reply.body.c_str());
    return 1;
  }
  const bool from_cache = reply.fd.get() >= 0;
  if ((mode == "cached") != from_cache) {
    std::fprintf(stderr, "expected a %s answer\n", mode.c_str());
    return 1;
  }
  std::printf("host %-7s %8.1f ms  peak memory %6.1f MB, growth %6.1f MB  (%llu bytes)\n", mode.c_str(), ms,
              peak_kb() / 1024.0, growth / 1024.0,
              static_cast<unsigned long long>(from_cache ? reply.length : reply.body.size()));
  return 0;
}
