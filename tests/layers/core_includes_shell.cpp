// Built like a core file: a shell header must be out of reach, so this file
// does not compile.
#include "shell/main_thread.h"

int layer_probe_shell() { return 0; }
