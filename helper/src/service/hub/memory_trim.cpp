/*
 * Asks glibc to release free heap pages; other libraries do nothing.
 */
#include "service/hub/memory_trim.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace orvik {

void return_free_memory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace orvik
