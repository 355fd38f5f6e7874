// Gathers what the display and the environment say about GPU drawing.
#pragma once

#include <gdk/gdk.h>

#include "core/desktop/render_acceleration.h"

namespace pellum {

DisplayFacts probe_display(GdkDisplay* display);

}  // namespace pellum
