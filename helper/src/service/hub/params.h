#pragma once
// The JSON bodies of "start" and "set_priority". A body is exactly one JSON value
// (surrounding whitespace allowed), in object or array form; anything else is invalid.
#include <optional>
#include <string>
#include <string_view>

namespace orvik {

struct StartParams {
    std::string path;
    std::string arg;
    std::optional<std::string> home_dir;  // null and absent both mean none
};

struct PriorityParams {
    std::string process_name;
    bool enable = false;
};

// Nesting allowed inside skipped member values, the record itself counting as one.
inline constexpr std::size_t kJsonMaxDepth = 128;

std::optional<StartParams> read_start_params(std::string_view body);
std::optional<PriorityParams> read_priority_params(std::string_view body);

}  // namespace orvik
