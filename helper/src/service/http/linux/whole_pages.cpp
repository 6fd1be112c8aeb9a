#include "service/http/whole_pages.h"

#include <sys/mman.h>
#include <unistd.h>

namespace orvik {

std::size_t page_size() {
    static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

void* take_pages(std::size_t bytes) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void return_pages(void* pages, std::size_t bytes) { munmap(pages, bytes); }

// MADV_DONTNEED, not MADV_FREE: the pages stop counting as resident now, not only once
// the system runs short.
bool drop_page_contents(void* pages, std::size_t bytes) { return madvise(pages, bytes, MADV_DONTNEED) == 0; }

}  // namespace orvik
