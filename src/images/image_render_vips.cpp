// The image code that needs libvips, built as the loadable module the program
// opens on its first image (core/archive/image_module.h), so that libvips and
// its format libraries are mapped only by a process that shows an image.
#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/archive/image_module.h"

namespace pellum {
namespace {

// Owns one reference of a libvips object from the line that makes it.
template <class T>
class VipsRef {
 public:
  VipsRef() = default;
  explicit VipsRef(T* object) : object_(object) {}
  VipsRef(const VipsRef&) = delete;
  VipsRef& operator=(const VipsRef&) = delete;
  ~VipsRef() {
    if (object_ != nullptr) g_object_unref(object_);
  }
  T* get() const { return object_; }
  T** out() { return &object_; }

 private:
  T* object_ = nullptr;
};
using Image = VipsRef<VipsImage>;

Result<void> start_vips() {
  static std::once_flag once;
  static bool started = false;
  std::call_once(once, [] {
    started = vips_init("pellum-lab") == 0;
    // Files change under the same name; an operation cache would answer with
    // the old picture. Each copy is made once and then kept on disk instead.
    vips_cache_set_max(0);
  });
  if (!started) return fail("图片库初始化失败");
  return {};
}

// libvips keeps its messages in one buffer shared by every thread; take what is
// there and keep its first line as the system's description.
std::string vips_failure(std::string_view step) {
  char* all = vips_error_buffer_copy();
  std::string text = all != nullptr ? all : "";
  g_free(all);
  const auto newline = text.find('\n');
  if (newline != std::string::npos) text.resize(newline);
  if (text.empty()) text = "unknown error";
  return std::string(step) + text;
}

// libvips opens the file by name; the descriptor's own name reaches exactly the
// file that was checked, and carries no "[...]" that would be read as options.
std::string descriptor_name(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

int bits_of(const VipsImage* image) {
  switch (image->BandFmt) {
    case VIPS_FORMAT_UCHAR:
    case VIPS_FORMAT_CHAR: return 8;
    case VIPS_FORMAT_USHORT:
    case VIPS_FORMAT_SHORT: return 16;
    case VIPS_FORMAT_UINT:
    case VIPS_FORMAT_INT:
    case VIPS_FORMAT_FLOAT: return 32;
    case VIPS_FORMAT_DOUBLE:
    case VIPS_FORMAT_COMPLEX: return 64;
    default: return 128;
  }
}

template <class Sample>
void collect(const VipsImage* image, int bands, std::vector<double>& out) {
  const std::size_t width = static_cast<std::size_t>(image->Xsize);
  const std::size_t pixels = width * static_cast<std::size_t>(image->Ysize);
  // About a million samples give the percentiles to well under one grey level.
  const std::size_t step = std::max<std::size_t>(1, pixels * static_cast<std::size_t>(bands) / 1'000'000);
  out.reserve(pixels / step * static_cast<std::size_t>(bands) + 1);
  for (std::size_t p = 0; p < pixels; p += step) {
    const auto* pixel = reinterpret_cast<const Sample*>(
        VIPS_IMAGE_ADDR(const_cast<VipsImage*>(image), static_cast<int>(p % width), static_cast<int>(p / width)));
    for (int band = 0; band < bands; ++band) {
      const double value = static_cast<double>(pixel[band]);
      if (std::isfinite(value)) out.push_back(value);
    }
  }
}

// The 0.1 and 99.9 percentiles of the first `bands` bands of an image in memory.
Result<std::pair<double, double>> stretch_range(const VipsImage* image, int bands) {
  std::vector<double> samples;
  switch (image->BandFmt) {
    case VIPS_FORMAT_CHAR: collect<signed char>(image, bands, samples); break;
    case VIPS_FORMAT_USHORT: collect<unsigned short>(image, bands, samples); break;
    case VIPS_FORMAT_SHORT: collect<short>(image, bands, samples); break;
    case VIPS_FORMAT_UINT: collect<unsigned int>(image, bands, samples); break;
    case VIPS_FORMAT_INT: collect<int>(image, bands, samples); break;
    case VIPS_FORMAT_FLOAT: collect<float>(image, bands, samples); break;
    case VIPS_FORMAT_DOUBLE: collect<double>(image, bands, samples); break;
    default: return fail("不支持的像素格式");
  }
  if (samples.empty()) return std::pair{0.0, 1.0};
  const auto at = [&](double fraction) {
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1));
    std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(index), samples.end());
    return samples[index];
  };
  const double low = at(0.001);
  const double high = at(0.999);
  if (high > low) return std::pair{low, high};
  // A flat image: keep it flat, white where it holds anything but zero.
  return std::pair{std::min(low, 0.0), std::max(high, 1.0)};
}

// Maps an image to 8 bits per sample: `low` to 0 and `high` to 255, clipped.
Result<void> to_uchar(VipsImage* in, Image& out, double low, double high) {
  Image scaled;
  const double gain = 255.0 / (high - low);
  if (vips_linear1(in, scaled.out(), gain, -low * gain, nullptr) != 0) return fail(vips_failure("图片转换失败："));
  if (vips_cast_uchar(scaled.get(), out.out(), nullptr) != 0) return fail(vips_failure("图片转换失败："));
  return {};
}

// The alpha value that means opaque for this image's samples.
double opaque_alpha(const VipsImage* image) {
  switch (image->BandFmt) {
    case VIPS_FORMAT_USHORT: return 65535.0;
    case VIPS_FORMAT_SHORT: return 32767.0;
    case VIPS_FORMAT_UINT: return 4294967295.0;
    case VIPS_FORMAT_INT: return 2147483647.0;
    case VIPS_FORMAT_FLOAT:
    case VIPS_FORMAT_DOUBLE: return image->Type == VIPS_INTERPRETATION_scRGB ? 1.0 : 255.0;
    default: return 255.0;
  }
}

// Grey or sRGB (with alpha when there is one), 8 bits per sample.
Result<void> displayable(VipsImage* decoded, Image& out) {
  Image memory(vips_image_copy_memory(decoded));
  if (memory.get() == nullptr) return fail(vips_failure("无法解码图片："));
  VipsImage* image = memory.get();
  const bool alpha = vips_image_hasalpha(image) != 0;
  const int colour = image->Bands - (alpha ? 1 : 0);
  // Two colour bands (two channels of a fluorescence image) show the first as
  // grey; more than three show the first three.
  const int keep = colour >= 3 ? 3 : 1;

  Image colour_bands;
  if (vips_extract_band(image, colour_bands.out(), 0, "n", keep, nullptr) != 0)
    return fail(vips_failure("图片转换失败："));
  Image colour8;
  if (image->BandFmt == VIPS_FORMAT_UCHAR) {
    if (vips_copy(colour_bands.get(), colour8.out(), nullptr) != 0) return fail(vips_failure("图片转换失败："));
  } else {
    auto range = stretch_range(image, keep);
    if (!range) return fail(range.error());
    if (auto ok = to_uchar(colour_bands.get(), colour8, range->first, range->second); !ok) return ok;
  }

  Image joined;
  if (alpha) {
    Image alpha_band;
    if (vips_extract_band(image, alpha_band.out(), image->Bands - 1, nullptr) != 0)
      return fail(vips_failure("图片转换失败："));
    Image alpha8;
    if (auto ok = to_uchar(alpha_band.get(), alpha8, 0.0, opaque_alpha(image)); !ok) return ok;
    if (vips_bandjoin2(colour8.get(), alpha8.get(), joined.out(), nullptr) != 0)
      return fail(vips_failure("图片转换失败："));
  } else if (vips_copy(colour8.get(), joined.out(), nullptr) != 0) {
    return fail(vips_failure("图片转换失败："));
  }
  const VipsInterpretation kind = keep == 3 ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_B_W;
  if (vips_copy(joined.get(), out.out(), "interpretation", kind, nullptr) != 0)
    return fail(vips_failure("图片转换失败："));
  return {};
}

Result<ImageInfo> read_info(int fd) {
  if (auto ok = start_vips(); !ok) return fail(ok.error());
  const std::string name = descriptor_name(fd);
  Image image(vips_image_new_from_file(name.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
  if (image.get() == nullptr) return fail(vips_failure("无法读取图片："));
  ImageInfo info;
  info.width = image.get()->Xsize;
  info.height = image.get()->Ysize;
  info.bands = image.get()->Bands;
  info.bits = bits_of(image.get());
  int stored_bits = 0;
  // TIFF keeps 1- to 12-bit samples in wider ones; report what the file holds.
  if (vips_image_get_typeof(image.get(), "bits-per-sample") != 0 &&
      vips_image_get_int(image.get(), "bits-per-sample", &stored_bits) == 0 && stored_bits > 0)
    info.bits = stored_bits;
  info.pages = std::max(1, vips_image_get_n_pages(image.get()));
  return info;
}

Result<RenderedImage> render_as(int fd, int edge, int page, bool jpeg) {
  if (auto ok = start_vips(); !ok) return fail(ok.error());
  auto info = read_info(fd);
  if (!info) return fail(info.error());
  if (page < 1 || page > info->pages) return fail("页码超出范围");

  // Loaders that know pages take the page as an option after the name (the
  // descriptor's name holds no brackets of its own); the others refuse it.
  std::string name = descriptor_name(fd);
  if (info->pages > 1) name += "[page=" + std::to_string(page - 1) + "]";
  Image decoded;
  // Shrink-on-load where the format allows it, and a streamed read otherwise,
  // so memory follows the copy's size, not the file's. A cut-off file fails.
  if (info->bits <= 8) {
    if (vips_thumbnail(name.c_str(), decoded.out(), edge, "height", edge, "size", VIPS_SIZE_DOWN, "fail_on",
                       VIPS_FAIL_ON_TRUNCATED, nullptr) != 0)
      return fail(vips_failure("无法解码图片："));
  } else {
    // Deeper samples: the thumbnailer would cut them to 8 bits by dropping the
    // low ones (a 12-bit gel turns black), so they are reduced as they are and
    // the stretch below maps them instead.
    Image loaded(vips_image_new_from_file(name.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                          VIPS_FAIL_ON_TRUNCATED, nullptr));
    Image upright;
    if (loaded.get() == nullptr || vips_autorot(loaded.get(), upright.out(), nullptr) != 0)
      return fail(vips_failure("无法解码图片："));
    const double scale = std::min({1.0, double(edge) / upright.get()->Xsize, double(edge) / upright.get()->Ysize});
    // Rounded so the longer side lands on the box exactly.
    const double vscale = std::min(1.0, std::round(upright.get()->Ysize * scale) / upright.get()->Ysize);
    const double hscale = std::min(1.0, std::round(upright.get()->Xsize * scale) / upright.get()->Xsize);
    if (scale >= 1.0) {
      if (vips_copy(upright.get(), decoded.out(), nullptr) != 0) return fail(vips_failure("无法解码图片："));
    } else if (vips_resize(upright.get(), decoded.out(), hscale, "vscale", vscale, nullptr) != 0) {
      return fail(vips_failure("无法解码图片："));
    }
  }
  Image shown;
  if (auto ok = displayable(decoded.get(), shown); !ok) return fail(ok.error());

  // An opaque copy is a JPEG, which encodes several times faster than WebP at
  // the same quality; only a copy with alpha needs WebP, unless a JPEG is asked
  // for (a page of a document), which shows transparency on white. Nothing of
  // the file's own metadata is carried over: the copy is upright and sRGB or grey.
  const bool alpha = vips_image_hasalpha(shown.get()) != 0;
  const bool as_jpeg = jpeg || !alpha;
  void* buffer = nullptr;
  std::size_t length = 0;
  int saved = 0;
  if (as_jpeg) {
    Image flat;
    VipsImage* opaque = shown.get();
    if (alpha) {
      VipsArrayDouble* white = vips_array_double_newv(1, 255.0);
      saved = vips_flatten(opaque, flat.out(), "background", white, nullptr);
      vips_area_unref(VIPS_AREA(white));
      opaque = flat.get();
    }
    if (saved == 0) saved = vips_jpegsave_buffer(opaque, &buffer, &length, "Q", 85, "strip", TRUE, nullptr);
  } else {
    saved = vips_webpsave_buffer(shown.get(), &buffer, &length, "Q", 85, "effort", 2, nullptr);
  }
  if (saved != 0) return fail(vips_failure("图片编码失败："));
  RenderedImage rendered;
  rendered.bytes.assign(static_cast<const char*>(buffer), length);
  g_free(buffer);
  rendered.type = as_jpeg ? "image/jpeg" : "image/webp";
  rendered.width = shown.get()->Xsize;
  rendered.height = shown.get()->Ysize;
  return rendered;
}

Result<RenderedImage> render(int fd, int edge, int page) { return render_as(fd, edge, page, false); }
Result<RenderedImage> render_jpeg(int fd, int edge, int page) { return render_as(fd, edge, page, true); }

constexpr ImageModule kModule{sizeof(ImageModule), kImageModuleVersion, &read_info, &render, &render_jpeg};

}  // namespace
}  // namespace pellum

extern "C" __attribute__((visibility("default"))) const pellum::ImageModule* pellum_image_module() {
  return &pellum::kModule;
}
