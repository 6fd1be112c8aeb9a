#pragma once
// The environment handed to the core: the service's own, less the service's key, with
// SAFE_PATHS set when a directory is given.
#include <optional>
#include <string>
#include <string_view>

namespace orvik {

// The current process environment without HELPER_AUTH_KEY (in any letter case), and,
// when `safe_paths` is given, with SAFE_PATHS set to it (any variable of that name in
// another letter case replaced). Sorted by name without regard to case as CreateProcessW
// expects, each entry NUL-terminated and the block ended by one more NUL.
std::wstring core_environment_block(const std::optional<std::wstring>& safe_paths);

}  // namespace orvik
