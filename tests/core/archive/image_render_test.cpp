// Reduced copies of lab images: sizes, deep samples made visible, pages, very
// large files, and files that cannot be decoded.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "core/archive/file_source.h"
#include "core/archive/image_render.h"
#include "support/image_fixtures.h"
#include "support/temp_dir.h"

namespace pellum {
namespace {

using testing::TempDir;
namespace fx = testing;

// Each fixture is written on first use, once per test process: the large one
// takes a moment.
class ImageRender : public ::testing::Test {
 protected:
  // One folder serves the whole suite, so a fixture written by one test is found again by the
  // next, whatever order they run in.
  static void SetUpTestSuite() { dir_ = new TempDir(); }
  static void TearDownTestSuite() { delete dir_; }

  // The sizes and grey values made here are what the case tables below expect, so change both
  // together. An unknown name throws, which gtest reports as a failed test.
  static void write_fixture(const std::string& name, const std::filesystem::path& file) {
    if (name == "rgb8.tif") {
      fx::save_tiff(fx::colour_picture(300, 200), file);
    } else if (name == "rgba8.png") {
      const auto picture = fx::colour_picture(300, 200);
      fx::VImage with_alpha;
      // Adds a fourth band holding 128 everywhere, so the copy has alpha to keep and comes out as
      // WebP with four bands. The trailing nullptr ends the libvips option list.
      fx::check(vips_bandjoin_const1(picture.get(), with_alpha.out(), 128.0, nullptr), "alpha");
      fx::check(vips_image_write_to_file(with_alpha.get(), file.c_str(), nullptr), "png");
    } else if (name == "grey16.tif") {
      fx::save_tiff(fx::twelve_bit_ramp(), file);
    } else if (name == "pages.tif") {
      // The greys lie far apart, so the mean of a copy tells which page was rendered: about 50 for
      // page 1, about 250 for page 3.
      const auto p1 = fx::flat(64, 48, 50), p2 = fx::flat(64, 48, 150), p3 = fx::flat(64, 48, 250);
      fx::save_pages({&p1, &p2, &p3}, file);
    } else if (name == "huge.tif") {
      // 20,000 × 20,000 samples, a few hundred kilobytes once compressed.
      fx::save_tiff(fx::flat(20000, 20000, 80), file, true);
    } else if (name == "cut.tif") {
      // Cut off half way through its pixels.
      fx::save_tiff(fx::twelve_bit_ramp(), file);
      std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2);
    } else {
      throw std::runtime_error("no fixture " + name);
    }
  }

  static OpenedImage open(const std::string& name) {
    const auto file = dir_->path() / name;
    if (!std::filesystem::exists(file)) write_fixture(name, file);
    auto opened = open_file_source(file.string());
    // Fatal gtest assertions need a function returning void, so a failure to open is thrown
    // instead.
    if (!opened) throw std::runtime_error(opened.error().text);
    return std::move(*opened);
  }

  static TempDir* dir_;
};
TempDir* ImageRender::dir_ = nullptr;

TEST_F(ImageRender, HeaderGivesSizeDepthAndPages) {
  struct Case {
    std::string file;
    ImageInfo expect;
  };
  // The expected values stand in the order width, height, bits, pages, bands: pages.tif is 64 ×
  // 48, 8 bits, 3 pages, 1 band.
  const Case cases[] = {
      {"rgb8.tif", {300, 200, 8, 1, 3}},
      {"grey16.tif", {256, 256, 16, 1, 1}},
      {"pages.tif", {64, 48, 8, 3, 1}},
      {"huge.tif", {20000, 20000, 8, 1, 1}},
  };
  for (const auto& c : cases) {
    // The temporary from open() lives until the end of the full expression, so its descriptor
    // stays valid during the call.
    auto info = read_image_info(open(c.file).fd.get());
    ASSERT_TRUE(info) << c.file << ": " << info.error().text;
    EXPECT_EQ(info->width, c.expect.width) << c.file;
    EXPECT_EQ(info->height, c.expect.height) << c.file;
    EXPECT_EQ(info->bits, c.expect.bits) << c.file;
    EXPECT_EQ(info->pages, c.expect.pages) << c.file;
    EXPECT_EQ(info->bands, c.expect.bands) << c.file;
  }
}

TEST_F(ImageRender, CopiesFitTheBoxWithoutEnlargingAndKeepTheContentVisible) {
  struct Case {
    std::string file;
    // The edge bounds the longer side: 300 × 200 at edge 96 scales by 0.32 to 96 × 64, while 256 ×
    // 256 at edge 2048 keeps its size.
    int edge, page, width, height, bands;
    // Bounds on the mean sample of the decoded copy, from 0 to 255. Flat pictures get one step
    // either way, since JPEG does not keep samples exactly.
    double min_mean, max_mean;
    std::string type;  // opaque copies are JPEG, copies with alpha WebP
  };
  const Case cases[] = {
      {"rgb8.tif", 96, 1, 96, 64, 3, 100, 140, "image/jpeg"},
      {"rgba8.png", 96, 1, 96, 64, 4, 90, 140, "image/webp"},
      // 0..4095 in 16-bit samples: without a stretch this is nearly black (mean ~8).
      {"grey16.tif", 96, 1, 96, 96, 1, 100, 155, "image/jpeg"},
      {"grey16.tif", 2048, 1, 256, 256, 1, 100, 155, "image/jpeg"},
      {"pages.tif", 96, 1, 64, 48, 1, 49, 51, "image/jpeg"},
      {"pages.tif", 96, 3, 64, 48, 1, 249, 251, "image/jpeg"},
      {"huge.tif", 96, 1, 96, 96, 1, 79, 81, "image/jpeg"},
  };
  for (const auto& c : cases) {
    auto rendered = render_image(open(c.file).fd.get(), c.edge, c.page);
    ASSERT_TRUE(rendered) << c.file << ": " << rendered.error().text;
    EXPECT_EQ(rendered->type, c.type) << c.file;
    const auto image = fx::decode(rendered->bytes);
    EXPECT_EQ(image.get()->Bands, c.bands) << c.file;
    EXPECT_EQ(image.get()->Xsize, c.width) << c.file;
    EXPECT_EQ(image.get()->Ysize, c.height) << c.file;
    EXPECT_EQ(rendered->width, c.width) << c.file;
    EXPECT_EQ(rendered->height, c.height) << c.file;
    EXPECT_EQ(image.get()->BandFmt, VIPS_FORMAT_UCHAR) << c.file;
    const double mean = fx::mean_of(image);
    EXPECT_GE(mean, c.min_mean) << c.file << " page " << c.page;
    EXPECT_LE(mean, c.max_mean) << c.file << " page " << c.page;
  }
}

TEST_F(ImageRender, BrokenFilesAndMissingPagesFailWithAText) {
  auto cut = render_image(open("cut.tif").fd.get(), 96, 1);
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().text.starts_with("无法")) << cut.error().text;

  const TempDir own;
  const auto fake = own.write("not-really.png", "this is text, not a picture");
  auto opened = open_file_source(fake);
  ASSERT_TRUE(opened);
  // The file opens despite its content, so the refusal has to come from reading it as a picture,
  // for the copy and the header alike.
  EXPECT_FALSE(render_image(opened->fd.get(), 96, 1));
  EXPECT_FALSE(read_image_info(opened->fd.get()));

  // Pages count from 1 and pages.tif has three, so 0 and 4 are the nearest numbers outside.
  for (int page : {0, 4}) {
    auto beyond = render_image(open("pages.tif").fd.get(), 96, page);
    ASSERT_FALSE(beyond) << page;
    EXPECT_EQ(beyond.error().text, "页码超出范围");
  }
}

}  // namespace
}  // namespace pellum
