// Scripted answers for native dialogs, used by the automated tests: when
// PELLUM_DIALOG_ANSWERS names a JSON file holding a list, each dialog takes
// (and removes) the first entry instead of waiting for a person. Only builds
// with the automation seams honour it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace pellum {

// The next scripted answer, or nothing when no script is in force or it is used up.
std::optional<Json> next_dialog_answer();

// Same, for an explicit file (tests).
std::optional<Json> take_dialog_answer(const std::string& answers_file);

// Answers are folder paths, path lists, null or a button label: never deeply nested.
inline constexpr std::size_t kMaxAnswerDepth = 8;

struct DialogAnswers {
  Json first;  // the answer to use now
  Json rest;   // the list that stays in the file
};

// Splits the text of an answers file; nothing when it is not a non-empty JSON
// list or nests deeper than kMaxAnswerDepth.
std::optional<DialogAnswers> split_dialog_answers(std::string_view text);

// While scripted answers are in force, appends `what` (a message box's title,
// text and buttons) as one JSON line to the answers file's name + ".log", so a
// test can read what a box said. Does nothing otherwise. A dialog records
// itself after taking its answer, so the line also says the answer is gone.
void record_dialog(const Json& what);

}  // namespace pellum
