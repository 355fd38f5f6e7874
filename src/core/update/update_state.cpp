/*
 * Holds the one updater state shared by the whole process, built on first use.
 */
#include "core/update/update_state.h"

namespace pellum {

UpdateState& program_update_state() {
  static UpdateState state;
  return state;
}

}  // namespace pellum
