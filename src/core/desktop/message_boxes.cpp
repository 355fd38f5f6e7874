/*
 * Builds the close confirmation and matches a scripted label to a button's index, so that callers
 * work with positions rather than translated texts.
 */
#include "core/desktop/message_boxes.h"

#include <string>

namespace pellum {

MessageBoxRequest close_confirmation(bool copying) {
  MessageBoxRequest box{"确认关闭 Pellum Lab？",
                        copying ? "正在归档文件：退出会取消这一批归档，本批已复制的文件会被移除。"
                                : "已归档的数据不会丢失，正在编辑的内容请先保存。",
                        copying ? MessageStyle::Warning : MessageStyle::Info,
                        {}};
  // The list starts empty, so it needs its size before the buttons are stored by index.
  box.buttons.resize(2);
  box.buttons[kCloseBoxQuit] = "退出";
  box.buttons[kCloseBoxCancel] = "取消";
  return box;
}

std::optional<std::size_t> scripted_button(const Json& answer, const MessageBoxRequest& request, UiLanguage language) {
  if (!answer.is_string()) return std::nullopt;
  const auto& label = answer.get_ref<const std::string&>();
  // If two buttons share a label, the earlier one is chosen.
  for (std::size_t i = 0; i < request.buttons.size(); ++i)
    if (label == native_text(request.buttons[i], language) || label == request.buttons[i]) return i;
  return std::nullopt;
}

}  // namespace pellum
