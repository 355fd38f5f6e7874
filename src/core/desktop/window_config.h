// The main window's configuration and its size at start-up.
#pragma once

namespace pellum {

struct LogicalSize {
  double width = 0;
  double height = 0;
};

inline constexpr LogicalSize kConfiguredSize{1200, 760};
inline constexpr LogicalSize kMinimumSize{980, 620};

// 86 % of the monitor in logical pixels, kept between the minimum and the
// configured size: a 1920 x 1080 monitor at scale 1.5 gives 1100.8 x 620.
LogicalSize initial_window_size(double monitor_physical_width, double monitor_physical_height, double scale_factor);

}  // namespace pellum
