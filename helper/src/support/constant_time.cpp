#include "support/constant_time.h"

#include <cstdint>
#include <cstring>

namespace orvik {

bool constant_time_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Eight bytes a step (a MAC is four steps); the differences are only ever or-ed
    // together, and the one volatile store keeps the compiler from ending early.
    std::uint64_t diff = 0;
    std::size_t i = 0;
    for (; i + 8 <= a.size(); i += 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a.data() + i, 8);
        std::memcpy(&y, b.data() + i, 8);
        diff |= x ^ y;
    }
    for (; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
    volatile std::uint64_t seen = diff;
    return seen == 0;
}

}  // namespace orvik
