#include "core/workspace/staged_text.h"

#include <utility>

namespace pellum {

void StagedTexts::add(const std::string& id, std::string piece) {
  std::lock_guard lock(mutex_);
  if (id != id_) {
    id_ = id;
    pieces_.clear();
    bytes_ = 0;
    dropped_ = false;
  }
  if (dropped_) return;
  if (bytes_ + piece.size() > max_bytes_) {
    pieces_.clear();
    bytes_ = 0;
    dropped_ = true;
    return;
  }
  bytes_ += piece.size();
  pieces_.push_back(std::move(piece));
}

Result<std::string> StagedTexts::take(const std::string& id, std::size_t pieces, std::string_view last) {
  std::vector<std::string> held;
  {
    std::lock_guard lock(mutex_);
    if (id != id_ || dropped_ || pieces_.size() != pieces) {
      if (id == id_) {
        id_.clear();
        pieces_.clear();
        bytes_ = 0;
        dropped_ = false;
      }
      return fail("分段未全部送达");
    }
    held = std::move(pieces_);
    id_.clear();
    pieces_.clear();
    bytes_ = 0;
  }
  std::size_t size = last.size();
  for (const auto& piece : held) size += piece.size();
  std::string text;
  text.reserve(size);
  for (const auto& piece : held) text += piece;
  text += last;
  return text;
}

}  // namespace pellum
