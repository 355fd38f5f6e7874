// A large text the page sends in pieces, one message each, so that neither the
// page's thread nor the window's main thread ever handles all of it at once.
// The pieces are kept here until the command they belong to takes them; it puts
// the text together on its own worker.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace pellum {

class StagedTexts {
 public:
  // Most bytes held at once, over all texts; a piece beyond them drops its
  // whole text.
  static constexpr std::size_t kMaxBytes = std::size_t{1} << 30;
  // Most texts held at once. The page posts its texts one after another, and a
  // text's command takes its pieces on a worker, possibly after the next text's
  // pieces have arrived; a text whose command never came is dropped, oldest
  // first, when a newer one would go beyond this.
  static constexpr std::size_t kMaxTexts = 4;

  explicit StagedTexts(std::size_t max_bytes = kMaxBytes) : max_bytes_(max_bytes) {}

  // Adds the next piece of the text under `id`.
  void add(const std::string& id, std::string piece);

  // The text under `id` followed by `last`, taken out; fails unless exactly
  // `pieces` pieces are held under it. Either way nothing stays held under `id`.
  [[nodiscard]] Result<std::string> take(const std::string& id, std::size_t pieces, std::string_view last);

 private:
  struct Text {
    std::string id;
    std::vector<std::string> pieces;
    std::size_t bytes = 0;
    bool dropped = false;
  };

  std::size_t max_bytes_;
  std::mutex mutex_;
  std::deque<Text> texts_;  // oldest first
  std::size_t bytes_ = 0;
};

}  // namespace pellum
