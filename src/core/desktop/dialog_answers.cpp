#include "core/desktop/dialog_answers.h"

#include "core/base/json_reading.h"
#include "core/base/replacement_file.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

namespace pellum {

std::optional<DialogAnswers> split_dialog_answers(std::string_view text) {
  JsonReading reading = read_json_bounded(text, kMaxAnswerDepth);
  Json& list = reading.value;
  if (reading.too_deep || !list.is_array() || list.empty()) return std::nullopt;
  // The list ["/a", null] gives first "/a" and rest [null]. A last entry leaves [], which the
  // check above answers with nothing next time.
  DialogAnswers out{std::move(list.front()), Json::array()};
  for (auto it = list.begin() + 1; it != list.end(); ++it) out.rest.push_back(std::move(*it));
  return out;
}

std::optional<Json> take_dialog_answer(const std::string& answers_file) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::ifstream in(answers_file, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto answers = split_dialog_answers(text);
  if (!answers) return std::nullopt;
  // Replaced whole, so a test reading the file never sees half of it. An
  // answer that cannot be taken out of the file would be given to every
  // dialog after this one too: none is given.
  if (!replace_file_contents(answers_file, answers->rest.dump(), LinkAtTarget::Replace)) return std::nullopt;
  return std::move(answers->first);
}

void record_dialog(const Json& what) {
#ifdef PELLUM_AUTOMATION
  if (const char* file = std::getenv("PELLUM_DIALOG_ANSWERS"); file != nullptr && *file != '\0') {
    std::ofstream out(std::string(file) + ".log", std::ios::app);
    // The replace handler writes U+FFFD for bytes that are not UTF-8, where dump would otherwise
    // throw.
    out << what.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
  }
#else
  (void)what;
#endif
}

std::optional<Json> next_dialog_answer() {
#ifdef PELLUM_AUTOMATION
  if (const char* file = std::getenv("PELLUM_DIALOG_ANSWERS"); file != nullptr && *file != '\0')
    return take_dialog_answer(file);
#endif
  return std::nullopt;
}

}  // namespace pellum
