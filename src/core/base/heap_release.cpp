#include "core/base/heap_release.h"

#include <malloc.h>

namespace pellum {

void set_heap_policy() {
#ifdef __GLIBC__
  // Setting the threshold also turns off glibc's own moving of it and of the trim threshold.
  (void)mallopt(M_MMAP_THRESHOLD, static_cast<int>(kOwnMappingBytes));
#endif
}

void release_free_heap() {
#ifdef __GLIBC__
  (void)malloc_trim(0);
#endif
}

}  // namespace pellum
