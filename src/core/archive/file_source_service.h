// What the file source answers for each kind of address, in two steps so that
// the caller can keep heavy work apart: a quick look-up (open, check, cache,
// header) and, only when no copy is kept yet, the decode that makes one.
// Both run off the window's thread; neither touches GTK.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>
#include <variant>

#include "core/archive/file_source.h"
#include "core/archive/thumbnail_cache.h"

namespace pellum {

struct FileSourceReply {
  int status = 200;
  std::string content_type;
  std::string body;  // the answer, unless `fd` is set
  UniqueFd fd;       // a file to stream, `length` bytes from its start
  std::uint64_t length = 0;
};

// A copy still to be made.
struct DecodeJob {
  FileSourceRequest request;
  OpenedImage image;
  std::string entry_name;
};

class FileSourceService {
 public:
  explicit FileSourceService(std::filesystem::path cache_folder, std::uint64_t cache_cap = kThumbnailCacheCap);

  using Step = std::variant<FileSourceReply, DecodeJob>;
  [[nodiscard]] Step look_up(const FileSourceRequest& request);
  [[nodiscard]] FileSourceReply decode(DecodeJob job);

  // For callers that have nothing to keep apart (the command-line tool, tests).
  [[nodiscard]] FileSourceReply answer(const FileSourceRequest& request);

  [[nodiscard]] static FileSourceReply refusal(int status, std::string text);

 private:
  ThumbnailCache cache_;
  // Copies that could not be made, by entry name, so a broken file is decoded
  // once per version, not on every redraw; a changed file has a new name.
  std::mutex failures_mutex_;
  std::unordered_map<std::string, std::string> failures_;
};

}  // namespace pellum
