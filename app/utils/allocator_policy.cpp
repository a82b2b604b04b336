#include "allocator_policy.h"

#include <cstdlib> // defines __GLIBC__ on glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quillane {

void applyAllocatorPolicy()
{
#if defined(__GLIBC__)
    // Either setting also ends glibc's own adjustment of the two thresholds,
    // which would otherwise move them with every large block freed.
    mallopt(M_TRIM_THRESHOLD, allocator_policy::keptFreeBytes);
    mallopt(M_MMAP_THRESHOLD, allocator_policy::heapBlockBytes);
#endif
}

} // namespace quillane
