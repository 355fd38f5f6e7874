// A large text the page sends in pieces, one message each, so that neither the
// page's thread nor the window's main thread ever handles all of it at once.
// The pieces are kept here until the command they belong to takes them; it puts
// the text together on its own worker.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace pellum {

class StagedTexts {
 public:
  // Most bytes held at once; a piece beyond them drops the whole text.
  static constexpr std::size_t kMaxBytes = std::size_t{1} << 30;

  explicit StagedTexts(std::size_t max_bytes = kMaxBytes) : max_bytes_(max_bytes) {}

  // Adds the next piece of the text under `id`. The page sends one text at a
  // time, so a piece under another id drops whatever is held.
  void add(const std::string& id, std::string piece);

  // The text under `id` followed by `last`, taken out; fails unless exactly
  // `pieces` pieces are held under it.
  [[nodiscard]] Result<std::string> take(const std::string& id, std::size_t pieces, std::string_view last);

 private:
  std::size_t max_bytes_;
  std::mutex mutex_;
  std::string id_;
  std::vector<std::string> pieces_;
  std::size_t bytes_ = 0;
  bool dropped_ = false;
};

}  // namespace pellum
