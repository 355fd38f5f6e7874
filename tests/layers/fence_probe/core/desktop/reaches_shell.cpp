// A core file that reaches the shell beside the include roots: beside this
// file, "../../shell" is the shell's folder. The fence must refuse it.
#include "../../shell/main_thread.h"
#include "core/base/result.h"

int fence_probe_reaches_shell() { return 0; }
