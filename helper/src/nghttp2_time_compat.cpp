// Debian's nghttp2 1.52, cross-built for mingw-w64, finds both clock_gettime and
// GetTickCount64: its clock_gettime branch then calls a fallback that the other branch
// compiled out, and the library leaves `time_now_sec` undefined. This is that fallback.
// Remove it once the cross build of nghttp2 is configured without clock_gettime.
#include <cstdint>
#include <ctime>

extern "C" std::uint64_t time_now_sec(void) {
    const std::time_t t = std::time(nullptr);
    return t == static_cast<std::time_t>(-1) ? 0 : static_cast<std::uint64_t>(t);
}
