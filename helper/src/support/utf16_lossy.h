#pragma once
// UTF-16 to UTF-8 where text must be shown whatever it holds: an unpaired surrogate
// becomes U+FFFD instead of failing the whole conversion.
#include <string>
#include <string_view>

#include "support/utf16.h"

namespace orvik {

template <class Unit>
std::string utf16_to_utf8_lossy(std::basic_string_view<Unit> text) {
    static_assert(sizeof(Unit) == 2);
    std::basic_string<Unit> repaired(text);
    for (std::size_t i = 0; i < repaired.size(); ++i) {
        const char16_t u = static_cast<char16_t>(repaired[i]);
        const bool high = u >= 0xD800 && u <= 0xDBFF;
        const bool low = u >= 0xDC00 && u <= 0xDFFF;
        if (high && i + 1 < repaired.size()) {
            const char16_t next = static_cast<char16_t>(repaired[i + 1]);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                ++i;
                continue;
            }
        }
        if (high || low) repaired[i] = static_cast<Unit>(0xFFFD);
    }
    return *utf16_to_utf8(std::basic_string_view<Unit>(repaired));
}

}  // namespace orvik
