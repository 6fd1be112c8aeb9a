#pragma once
// Sole owner of memory that a Windows call allocated for its caller to release with
// LocalFree: security descriptors, SID texts.
#include <windows.h>

#include <memory>

namespace orvik {

struct LocalFreed {
    void operator()(void* p) const { LocalFree(p); }
};
template <class T>
using LocalOwned = std::unique_ptr<T, LocalFreed>;

}  // namespace orvik
