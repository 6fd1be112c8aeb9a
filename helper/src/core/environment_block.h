#pragma once
// The environment handed to the core: the service's own, with one variable set.
#include <string>
#include <string_view>

namespace orvik {

// The current process environment with `name` set to `value` (any variable of that
// name in another letter case replaced), sorted by name without regard to case as
// CreateProcessW expects, each entry NUL-terminated and the block ended by one more NUL.
std::wstring environment_block_with(std::wstring_view name, std::wstring_view value);

}  // namespace orvik
