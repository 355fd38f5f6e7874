/*
 * Gathers pieces by id in order of arrival and joins them when they are taken. The limits drop
 * whole texts, and the piece count shows whether one is complete.
 */
#include "core/workspace/staged_text.h"

#include <algorithm>
#include <utility>

namespace pellum {

void StagedTexts::add(const std::string& id, std::string piece) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(texts_.begin(), texts_.end(), [&](const Text& t) { return t.id == id; });
  if (it == texts_.end()) {
    if (texts_.size() >= kMaxTexts) {
      bytes_ -= texts_.front().bytes;
      texts_.pop_front();
    }
    texts_.push_back(Text{id, {}, 0, false});
    it = std::prev(texts_.end());
  }
  Text& text = *it;
  // The emptied entry stays as a marker; without it, later pieces would start a new text that
  // lacks its beginning.
  if (text.dropped) return;
  if (bytes_ + piece.size() > max_bytes_) {
    bytes_ -= text.bytes;
    text.pieces.clear();
    text.bytes = 0;
    text.dropped = true;
    return;
  }
  bytes_ += piece.size();
  text.bytes += piece.size();
  text.pieces.push_back(std::move(piece));
}

Result<std::string> StagedTexts::take(const std::string& id, std::size_t pieces, std::string_view last) {
  // Moved out under the lock but joined after it is released, so that add() doesn't wait while a
  // large text is copied.
  Text held;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(texts_.begin(), texts_.end(), [&](const Text& t) { return t.id == id; });
    if (it == texts_.end()) return fail("分段未全部送达");
    held = std::move(*it);
    bytes_ -= held.bytes;
    texts_.erase(it);
  }
  if (held.dropped || held.pieces.size() != pieces) return fail("分段未全部送达");
  std::size_t size = last.size() + held.bytes;
  std::string text;
  text.reserve(size);
  for (const auto& piece : held.pieces) text += piece;
  text += last;
  return text;
}

}  // namespace pellum
