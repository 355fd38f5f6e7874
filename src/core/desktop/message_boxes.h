// The program's own message boxes, and how an answer names one of a box's
// buttons. A box's answer is the index of the pressed button in the request,
// never its label: labels are texts for people and change with the language.
#pragma once

#include <cstddef>
#include <optional>

#include "core/base/result.h"
#include "core/bridge/host_services.h"
#include "core/desktop/native_texts.h"

namespace pellum {

// The question before the window closes; its buttons are quit, then cancel.
inline constexpr std::size_t kCloseBoxQuit = 0;
inline constexpr std::size_t kCloseBoxCancel = 1;
// `copying`: an archive batch is running, which quitting would cancel.
[[nodiscard]] MessageBoxRequest close_confirmation(bool copying);

// The button a scripted answer (PELLUM_DIALOG_ANSWERS) names: a label as the
// box shows it in `language` or as the request wrote it (Chinese). Nothing for
// null, another label or anything that is not a text: the box counts as closed.
[[nodiscard]] std::optional<std::size_t> scripted_button(const Json& answer, const MessageBoxRequest& request,
                                                         UiLanguage language);

}  // namespace pellum
