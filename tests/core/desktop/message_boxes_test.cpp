/*
 * Checks the question asked before closing and how a scripted answer picks one of its buttons.
 * close_confirmation builds the request with Chinese labels, and scripted_button turns an answer
 * into a position in its button list, or into nothing. The choice is thus an index, whatever
 * language the labels are shown in.
 */
#include "core/desktop/message_boxes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellum {
namespace {

TEST(CloseConfirmation, QuitsByThePositionOfItsButtonNotByItsText) {
  for (const bool copying : {false, true}) {
    const MessageBoxRequest box = close_confirmation(copying);
    // Stops here on a wrong count, since the subscripts below would otherwise reach past the end.
    ASSERT_EQ(box.buttons.size(), 2u);
    EXPECT_EQ(box.buttons[kCloseBoxQuit], "退出");
    EXPECT_EQ(box.buttons[kCloseBoxCancel], "取消");
    EXPECT_EQ(box.style, copying ? MessageStyle::Warning : MessageStyle::Info);
    EXPECT_NE(box.message.find("归档"), std::string::npos);
  }
}

TEST(ScriptedButton, NamesAButtonByEitherLabelAndNothingElse) {
  const MessageBoxRequest box = close_confirmation(false);
  struct Case {
    Json answer;
    UiLanguage language;
    std::optional<std::size_t> button;
  };
  // Only a text can name a button: the number 0 is not taken as a position, and an array is not
  // searched for a label.
  const std::vector<Case> cases = {
      {"退出", UiLanguage::Chinese, kCloseBoxQuit},
      {"取消", UiLanguage::Chinese, kCloseBoxCancel},
      {"Quit", UiLanguage::English, kCloseBoxQuit},
      {"Cancel", UiLanguage::English, kCloseBoxCancel},
      {"退出", UiLanguage::English, kCloseBoxQuit},  // the request's own label in any language
      {"Quit", UiLanguage::Chinese, std::nullopt},   // English labels only where English is shown
      {"关闭", UiLanguage::Chinese, std::nullopt},
      {nullptr, UiLanguage::Chinese, std::nullopt},
      {0, UiLanguage::Chinese, std::nullopt},
      {Json::array({"退出"}), UiLanguage::Chinese, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(scripted_button(c.answer, box, c.language), c.button) << c.answer.dump();

}

}  // namespace
}  // namespace pellum
