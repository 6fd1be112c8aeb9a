#include "core/linux/core_environment.h"

#include <string_view>

#include "support/ascii_case.h"

namespace orvik {
namespace {

std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

std::vector<std::string> core_environment(const char* const* current, const std::optional<std::string>& safe_paths) {
    constexpr std::string_view key = "HELPER_AUTH_KEY", directory = "SAFE_PATHS";
    std::vector<std::string> entries;
    for (const char* const* p = current; p != nullptr && *p != nullptr; ++p) {
        const std::string_view name = name_of(*p);
        if (ascii_iequals(name, key) || (safe_paths && ascii_iequals(name, directory))) continue;
        entries.emplace_back(*p);
    }
    if (safe_paths) entries.push_back(std::string(directory) + "=" + *safe_paths);
    return entries;
}

}  // namespace orvik
