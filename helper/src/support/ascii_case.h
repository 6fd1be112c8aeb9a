#pragma once
// Comparison that ignores ASCII letter case: A-Z equal a-z, every other byte (UTF-8
// sequences included) must match exactly. No locale is consulted.
#include <cstddef>
#include <string_view>

namespace orvik {

inline bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace orvik
