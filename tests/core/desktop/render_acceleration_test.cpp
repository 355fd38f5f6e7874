// When the web view draws through the GPU and when it falls back to software.
#include <gtest/gtest.h>

#include "core/desktop/render_acceleration.h"

namespace pellum {
namespace {

// The facts are, in order, the display kind, a usable render node, DRI3, the override text and
// Mesa's software switch. X11 needs both the render node and DRI3, while Wayland needs the render
// node alone.
TEST(RenderPath, GpuOnlyWhereTheDisplayCanTakeItsBuffers) {
  using enum DisplayKind;
  using enum RenderPath;
  struct Case {
    const char* what;
    DisplayFacts facts;
    RenderPath expect;
  };
  // The override is weighed first and is read without regard to case or outer spaces: " ON " gives
  // Hardware even with no render node and Mesa's switch at "1". A word it does not know, such as
  // "maybe", leaves the decision to the other facts.
  const Case cases[] = {
      {"desktop X server on a GPU", {X11, true, true, "", ""}, Hardware},
      {"Xvfb: render node present, no DRI3", {X11, true, false, "", ""}, Software},
      {"DRI3 but the render node cannot be opened", {X11, false, true, "", ""}, Software},
      {"Wayland on a GPU", {Wayland, true, false, "", ""}, Hardware},
      {"Wayland without a render node", {Wayland, false, false, "", ""}, Software},
      {"unknown display", {Other, true, true, "", ""}, Software},
      {"Mesa forced to software", {X11, true, true, "", "1"}, Software},
      {"Mesa's switch set to false", {Wayland, true, false, "", "false"}, Hardware},
      {"Mesa's switch set to 0", {X11, true, true, "", "0"}, Hardware},
      {"override off beats a capable display", {X11, true, true, "off", ""}, Software},
      {"override on beats Xvfb", {X11, false, false, " ON ", "1"}, Hardware},
      {"override 0", {Wayland, true, false, "0", ""}, Software},
      {"unreadable override is ignored", {X11, true, false, "maybe", ""}, Software},
      {"unreadable override on a GPU", {X11, true, true, "gpu", ""}, Hardware},
  };
  for (const auto& c : cases) {
    const auto decision = choose_render_path(c.facts);
    EXPECT_EQ(decision.path, c.expect) << c.what;
    // Every decision has to carry a reason, including the ordinary Hardware ones.
    EXPECT_FALSE(decision.reason.empty()) << c.what;
  }
}

}  // namespace
}  // namespace pellum
