#include "service/http/whole_pages.h"

#include <windows.h>

namespace orvik {

std::size_t page_size() {
    static const std::size_t size = [] {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        return static_cast<std::size_t>(info.dwPageSize);
    }();
    return size;
}

void* take_pages(std::size_t bytes) { return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE); }

void return_pages(void* pages, std::size_t) { VirtualFree(pages, 0, MEM_RELEASE); }

// MEM_RESET: the pages stay committed, their contents need not be kept or paged out, and
// Windows takes them from the working set first when it trims. (DiscardVirtualMemory
// would drop them at once, but Wine lacks it.)
bool drop_page_contents(void* pages, std::size_t bytes) {
    return VirtualAlloc(pages, bytes, MEM_RESET, PAGE_READWRITE) != nullptr;
}

}  // namespace orvik
