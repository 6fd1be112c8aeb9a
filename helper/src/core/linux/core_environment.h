#pragma once
// The environment handed to the core: the service's own, less the service's key, with
// SAFE_PATHS set when a directory is given (the rule of the Windows environment block).
#include <optional>
#include <string>
#include <vector>

namespace orvik {

// `current` ("NAME=VALUE" entries, null-terminated array) without HELPER_AUTH_KEY in
// any letter case, and, when `safe_paths` is given, without any SAFE_PATHS in any
// letter case and with "SAFE_PATHS=" + *safe_paths at the end. Order kept otherwise.
std::vector<std::string> core_environment(const char* const* current, const std::optional<std::string>& safe_paths);

}  // namespace orvik
