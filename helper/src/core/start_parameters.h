#pragma once
// The refusal of a start's parameters before anything is opened, the same on every
// platform. Header-only.
#include <optional>
#include <string>
#include <string_view>

namespace orvik {

// A NUL inside the argument or the directory would cut the core's command line short or
// inject further variables into its environment: the refusal text, or nothing.
inline std::optional<std::string> refused_start_parameters(std::string_view arg,
                                                           const std::optional<std::string>& home_dir) {
    if (arg.find('\0') != std::string_view::npos) return "Invalid arg: it contains a NUL character";
    if (home_dir && home_dir->find('\0') != std::string::npos) {
        return "Invalid home_dir: it contains a NUL character";
    }
    return std::nullopt;
}

}  // namespace orvik
