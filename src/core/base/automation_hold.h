// Test seam, compiled in only with PELLUM_AUTOMATION: PELLUM_HOLD names a
// folder. When the program reaches a named point and that folder holds a file
// of the point's name, the program writes "<point>.reached" beside it and
// waits there until the file is removed (or the stop is requested), so that an
// end-to-end test acts, or ends the program, while it is known to stand there.
// Without the seam, and without the variable, a point costs nothing.
#pragma once

#include <stop_token>
#include <string_view>

namespace pellum {

#ifdef PELLUM_AUTOMATION
void hold_at(std::string_view point, const std::stop_token& stop = {});
#else
inline void hold_at(std::string_view, const std::stop_token& = {}) {}
#endif

}  // namespace pellum
