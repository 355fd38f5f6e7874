// Images written by libvips for the tests: the kinds a lab's instruments
// produce (8-bit colour, 16-bit grey using 12 bits, multi-page, very large,
// cut off), made at test time so no sample file is checked in.
#pragma once

#include <vips/vips.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace pellum::testing {

// Owns one libvips image reference.
class VImage {
 public:
  VImage() = default;
  explicit VImage(VipsImage* image) : image_(image) {}
  VImage(VImage&& other) noexcept : image_(other.image_) { other.image_ = nullptr; }
  VImage(const VImage&) = delete;
  VImage& operator=(const VImage&) = delete;
  ~VImage() {
    if (image_ != nullptr) g_object_unref(image_);
  }
  VipsImage* get() const { return image_; }
  VipsImage** out() { return &image_; }

 private:
  VipsImage* image_ = nullptr;
};

inline void check(int status, const char* what) {
  if (status != 0) {
    std::string text = std::string(what) + ": " + vips_error_buffer();
    vips_error_clear();
    throw std::runtime_error(text);
  }
}

inline void start_vips_for_tests() {
  static const bool started = vips_init("pellum-tests") == 0;
  if (!started) throw std::runtime_error("libvips did not start");
}

// x * 16 + y / 16 over 256 × 256: every value 0..4095 of a 12-bit camera, in 16-bit samples.
inline VImage twelve_bit_ramp() {
  start_vips_for_tests();
  VImage xy, x, y, sum, out;
  check(vips_xyz(xy.out(), 256, 256, nullptr), "xyz");
  check(vips_extract_band(xy.get(), x.out(), 0, nullptr), "x");
  check(vips_extract_band(xy.get(), y.out(), 1, nullptr), "y");
  VImage x16, y16;
  check(vips_linear1(x.get(), x16.out(), 16.0, 0.0, nullptr), "x*16");
  check(vips_linear1(y.get(), y16.out(), 1.0 / 16.0, 0.0, nullptr), "y/16");
  VImage y_whole;
  check(vips_floor(y16.get(), y_whole.out(), nullptr), "floor");
  check(vips_add(x16.get(), y_whole.get(), sum.out(), nullptr), "add");
  check(vips_cast_ushort(sum.get(), out.out(), nullptr), "ushort");
  VImage grey;
  check(vips_copy(out.get(), grey.out(), "interpretation", VIPS_INTERPRETATION_GREY16, nullptr), "grey16");
  return grey;
}

// A colour picture: red across, green down, blue constant.
inline VImage colour_picture(int width, int height) {
  start_vips_for_tests();
  VImage xy, scaled, blue, joined, out;
  check(vips_xyz(xy.out(), width, height, nullptr), "xyz");
  const double gains[] = {255.0 / width, 255.0 / height};
  const double offsets[] = {0, 0};
  check(vips_linear(xy.get(), scaled.out(), gains, offsets, 2, nullptr), "scale");
  VImage black;
  check(vips_black(black.out(), width, height, nullptr), "black");
  check(vips_linear1(black.get(), blue.out(), 1.0, 90.0, nullptr), "blue");
  check(vips_bandjoin2(scaled.get(), blue.get(), joined.out(), nullptr), "join");
  VImage uchar;
  check(vips_cast_uchar(joined.get(), uchar.out(), nullptr), "uchar");
  check(vips_copy(uchar.get(), out.out(), "interpretation", VIPS_INTERPRETATION_sRGB, nullptr), "srgb");
  return out;
}

// A flat grey page of `value`.
inline VImage flat(int width, int height, double value) {
  start_vips_for_tests();
  VImage black, out;
  check(vips_black(black.out(), width, height, nullptr), "black");
  check(vips_linear1(black.get(), out.out(), 1.0, value, "uchar", TRUE, nullptr), "value");
  return out;
}

// Pages of equal size stacked as one multi-page TIFF.
inline void save_pages(const std::vector<const VImage*>& pages, const std::filesystem::path& file) {
  std::vector<VipsImage*> images;
  for (const VImage* page : pages) images.push_back(page->get());
  VImage stacked, tagged;
  check(vips_arrayjoin(images.data(), stacked.out(), static_cast<int>(images.size()), "across", 1, nullptr), "join");
  check(vips_copy(stacked.get(), tagged.out(), nullptr), "copy");
  vips_image_set_int(tagged.get(), "page-height", pages.front()->get()->Ysize);
  check(vips_tiffsave(tagged.get(), file.c_str(), nullptr), "tiffsave pages");
}

inline void save_tiff(const VImage& image, const std::filesystem::path& file, bool deflate = false) {
  if (deflate)
    check(vips_tiffsave(image.get(), file.c_str(), "compression", VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE, "level", 1,
                        nullptr),
          "tiffsave");
  else
    check(vips_tiffsave(image.get(), file.c_str(), nullptr), "tiffsave");
}

// Decodes encoded bytes (the copies the host makes) for inspection.
inline VImage decode(const std::string& bytes) {
  start_vips_for_tests();
  VImage out(vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr));
  if (out.get() == nullptr) check(-1, "decode");
  return out;
}

inline double mean_of(const VImage& image) {
  double mean = 0;
  check(vips_avg(image.get(), &mean, nullptr), "avg");
  return mean;
}

}  // namespace pellum::testing
