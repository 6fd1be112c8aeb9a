#include "service/http/memory_trim.h"

#include <algorithm>
#include <cstdlib>  // defines __GLIBC__ where it applies: the test below needs it first

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace orvik {

void return_free_memory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void map_large_blocks_apart() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
}

}  // namespace orvik

namespace orvik {

bool TrimAfterCloses::closed(std::size_t open) {
    std::lock_guard lock(mutex_);
    peak_ = std::max(peak_, open + 1);
    if (open > peak_ / 2 || (peak_ < many_ && !halving_)) return false;
    peak_ = open;
    halving_ = peak_ > few_;
    return true;
}

}  // namespace orvik
