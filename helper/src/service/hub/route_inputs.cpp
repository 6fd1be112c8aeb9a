/*
 * Takes request targets and signing headers apart without copying: the segment returned is a view
 * into the caller's target.
 */
#include "service/hub/route_inputs.h"

#include <algorithm>
#include <limits>

namespace orvik {

namespace {

// The path of an origin-form target ("/a/b?q") or of an absolute-form one
// ("http://host/a/b?q"); any other form has no path.
std::string_view target_path(std::string_view target) {
    target = target.substr(0, target.find('?'));
    if (target.starts_with('/')) return target;
    const auto scheme_end = target.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0) return {};
    const auto path_start = target.find('/', scheme_end + 3);
    return path_start == std::string_view::npos ? std::string_view{} : target.substr(path_start);
}

}  // namespace

std::string_view first_path_segment(std::string_view target) {
    std::string_view path = target_path(target);
    if (path.starts_with('/')) path.remove_prefix(1);
    return path.substr(0, path.find('/'));
}

// An empty value passes; parse_timestamp is what refuses an empty timestamp.
bool is_visible_ascii(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b == '\t' || (b >= 0x20 && b <= 0x7E);
    });
}

std::optional<std::uint64_t> parse_timestamp(std::string_view value) {
    if (value.starts_with('+')) value.remove_prefix(1);
    if (value.empty()) return std::nullopt;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t n = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so n cannot wrap: at 1844674407370955161 a final 5 still fits
        // and a 6 does not.
        if (n > (kMax - digit) / 10) return std::nullopt;
        n = n * 10 + digit;
    }
    return n;
}

}  // namespace orvik
