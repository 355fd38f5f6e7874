// Built like a core file: dropping a Result without a (void) cast is refused,
// whether or not the function that made it says [[nodiscard]] itself.
#include "core/base/result.h"

namespace {
pellum::Result<void> write_something() { return pellum::fail("not written"); }
}  // namespace

int layer_probe_discard() {
  write_something();
  return 0;
}
