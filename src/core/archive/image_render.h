// Reduced copies of the images labs produce (8/16-bit and float, multi-page,
// TIFF/BigTIFF, PNG, JPEG, GIF, WebP, BMP), made by streaming the file so a
// gigabyte image costs about what its copy costs, not what the file holds.
#pragma once

#include <string>

#include "core/base/result.h"

namespace pellum {

struct ImageInfo {
  int width = 0;
  int height = 0;
  int bits = 0;   // bits per sample as stored: 8, 16, 32, 64
  int pages = 1;  // pages (TIFF directories, animation frames) of that size
  int bands = 0;
};

struct RenderedImage {
  std::string bytes;  // an encoded image of `type`
  std::string type;
  int width = 0;
  int height = 0;
};

// Reads the header of the image open on `fd` (the descriptor stays the caller's).
[[nodiscard]] Result<ImageInfo> read_image_info(int fd);

// A copy of `page` (from 1) that fits `edge` × `edge`, never enlarged, turned
// upright, as 8-bit sRGB or grey: a JPEG, or a WebP when it has alpha. Samples deeper than 8 bits are stretched
// between the 0.1 and 99.9 percentiles, so an image that uses only part of its
// range (12 bits of 16) still shows its content.
[[nodiscard]] Result<RenderedImage> render_image(int fd, int edge, int page);
// The same copy as a JPEG ("image/jpeg", transparency on white), for writers
// that cannot read WebP and embed JPEG as it is (a PDF).
[[nodiscard]] Result<RenderedImage> render_image_jpeg(int fd, int edge, int page);

}  // namespace pellum
