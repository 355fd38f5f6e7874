/*
 * Feeds scripted answers to dialogs and logs them in PELLUM_AUTOMATION builds; otherwise
 * next_dialog_answer gives nothing and record_dialog does nothing.
 */
#include "core/dialog_answers.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace pellum {

// Removes and returns the first item of the JSON list in the file. A missing, unparsable or empty
// list gives no answer.
std::optional<Json> take_dialog_answer(const std::string& answers_file) {
  static std::mutex mutex;
  // Reading, shortening and replacing the file must be one step, or two threads could take the
  // same answer.
  std::lock_guard lock(mutex);
  std::ifstream in(answers_file);
  if (!in) return std::nullopt;
  Json list = Json::parse(in, nullptr, false);
  if (!list.is_array() || list.empty()) return std::nullopt;
  Json answer = list.front();
  list.erase(list.begin());
  // Written beside and renamed, so a test reading the file never sees half of it.
  const std::string temp = answers_file + ".tmp";
  {
    // The enclosing block closes the stream, flushing it before the rename.
    std::ofstream out(temp, std::ios::trunc);
    out << list.dump();
  }
  std::error_code ec;
  std::filesystem::rename(temp, answers_file, ec);
  return answer;
}

void record_dialog(const Json& what) {
#ifdef PELLUM_AUTOMATION
  if (const char* file = std::getenv("PELLUM_DIALOG_ANSWERS"); file != nullptr && *file != '\0') {
    std::ofstream out(std::string(file) + ".log", std::ios::app);
    // Invalid UTF-8 is replaced here instead of making dump throw.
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
