// Built like a core file: a core header is in reach.
#include "core/base/result.h"

int layer_probe_core() { return 0; }
