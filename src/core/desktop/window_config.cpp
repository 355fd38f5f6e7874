/*
 * Converts the monitor to logical pixels and clamps each side on its own.
 */
#include "core/desktop/window_config.h"

#include <algorithm>

namespace pellum {

LogicalSize initial_window_size(double monitor_physical_width, double monitor_physical_height, double scale_factor) {
  // A zero, negative or NaN scale counts as 1, so the divisions below stay defined.
  const double scale = scale_factor > 0 ? scale_factor : 1.0;
  const double width =
      std::min(std::max(monitor_physical_width / scale * 0.86, kMinimumSize.width), kConfiguredSize.width);
  const double height =
      std::min(std::max(monitor_physical_height / scale * 0.86, kMinimumSize.height), kConfiguredSize.height);
  return {width, height};
}

}  // namespace pellum
