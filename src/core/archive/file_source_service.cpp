/*
 * Answers requests for local images with the file itself, a JSON description or a reduced copy.
 * look_up opens the file and settles whatever needs no rendering; otherwise it returns a
 * DecodeJob, which decode turns into a copy and offers to the cache. Both steps use the same entry
 * name, so the cache and the table of failed renders agree on which copy is meant. failures_mutex_
 * guards that table and is not held while an image is rendered.
 */
#include "core/archive/file_source_service.h"

#include "core/archive/image_render.h"

namespace pellum {
namespace {

constexpr int kRefused = 403;
constexpr int kUndecodable = 415;

const char* variant_name(FileVariant variant) {
  switch (variant) {
    case FileVariant::Thumb: return "thumb";
    case FileVariant::Preview: return "preview";
    case FileVariant::Info: return "info";
    case FileVariant::Original: break;
  }
  return "original";
}

FileSourceReply stream_of(UniqueFd fd, std::uint64_t length, std::string type) {
  FileSourceReply reply;
  reply.content_type = std::move(type);
  reply.fd = std::move(fd);
  reply.length = length;
  return reply;
}

}  // namespace

FileSourceService::FileSourceService(std::filesystem::path cache_folder, std::uint64_t cache_cap)
    : cache_(std::move(cache_folder), cache_cap) {}

FileSourceReply FileSourceService::refusal(int status, std::string text) {
  FileSourceReply reply;
  reply.status = status;
  reply.content_type = "text/plain; charset=utf-8";
  reply.body = std::move(text);
  return reply;
}

FileSourceService::Step FileSourceService::look_up(const FileSourceRequest& request) {
  auto opened = open_file_source(request.path);
  if (!opened) return refusal(kRefused, opened.error().text);
  OpenedImage& image = *opened;
  // Drawings are served as they are, whatever size is asked for.
  const bool vector = image.type == "image/svg+xml";
  if (request.variant == FileVariant::Original || (vector && request.variant != FileVariant::Info)) {
    const std::uint64_t length = image.size;
    return stream_of(std::move(image.fd), length, std::move(image.type));
  }
  if (request.variant == FileVariant::Info) {
    // SVG gets past the branch above for Info alone, and is refused here without calling
    // read_image_info.
    if (vector) return refusal(kUndecodable, "不支持的图片格式");
    auto info = read_image_info(image.fd.get());
    if (!info) return refusal(kUndecodable, info.error().text);
    FileSourceReply reply;
    reply.content_type = "application/json";
    reply.body = Json{{"width", info->width},
                      {"height", info->height},
                      {"bits", info->bits},
                      {"pages", info->pages},
                      {"bands", info->bands}}
                     .dump();
    return reply;
  }

  // Size and modification time are part of the name, so an edited file misses both its old copy
  // and its old failure. The variant keeps a thumb and a preview of the same edge apart. A thumb
  // enters page 1 whatever the request says, so thumb requests that differ only in page share one
  // entry.
  const std::string name =
      cache_entry_name({image.resolved_path, image.size, image.mtime_ns, variant_name(request.variant), request.edge,
                        request.variant == FileVariant::Preview ? request.page : 1});
  {
    // The block ends the lock before the cache is searched, so other requests do not wait on that
    // search.
    std::lock_guard lock(failures_mutex_);
    if (auto it = failures_.find(name); it != failures_.end()) return refusal(kUndecodable, it->second);
  }
  if (auto cached = cache_.find(name)) return stream_of(std::move(cached->fd), cached->size, std::move(cached->type));
  // The job takes the open descriptor along, so decode reads the file examined here even if the
  // path is replaced meanwhile.
  return DecodeJob{request, std::move(image), name};
}

FileSourceReply FileSourceService::decode(DecodeJob job) {
  // Two requests for the same copy may both have missed the cache; the second
  // finds the first one's result here instead of decoding again.
  if (auto cached = cache_.find(job.entry_name))
    return stream_of(std::move(cached->fd), cached->size, std::move(cached->type));
  // Must follow the same rule as the page in look_up's entry name, or one page would be kept under
  // another's name.
  const int page = job.request.variant == FileVariant::Preview ? job.request.page : 1;
  auto rendered = render_image(job.image.fd.get(), job.request.edge, page);
  if (!rendered) {
    std::lock_guard lock(failures_mutex_);
    failures_[job.entry_name] = rendered.error().text;
    return refusal(kUndecodable, rendered.error().text);
  }
  // A copy that cannot be kept is still shown; it is made again next time.
  (void)cache_.store(job.entry_name, rendered->bytes);
  FileSourceReply reply;
  reply.content_type = rendered->type;
  // Moved only now, because store above still needed the bytes.
  reply.body = std::move(rendered->bytes);
  return reply;
}

FileSourceReply FileSourceService::answer(const FileSourceRequest& request) {
  Step step = look_up(request);
  if (auto* job = std::get_if<DecodeJob>(&step)) return decode(std::move(*job));
  return std::move(std::get<FileSourceReply>(step));
}

}  // namespace pellum
