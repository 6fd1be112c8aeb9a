#pragma once
// Taking a request apart for the routes: the first path segment and the two signing
// headers' rules.
#include <cstdint>
#include <optional>
#include <string_view>

namespace orvik {

// The first segment of the target's path (query dropped, one leading "/" skipped):
// "/ping/x" and "/ping?x=1" give "ping"; "/" and "//ping" give "".
std::string_view first_path_segment(std::string_view target);

// Every byte visible ASCII (0x20 to 0x7E) or a horizontal tab.
bool is_visible_ascii(std::string_view value);

// An optional "+", then one or more decimal digits, at most 2^64 - 1.
std::optional<std::uint64_t> parse_timestamp(std::string_view value);

}  // namespace orvik
