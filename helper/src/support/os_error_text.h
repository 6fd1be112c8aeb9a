#pragma once
// The one form of an I/O error text on every platform: the system's message, then
// " (os error <code>)". Clients parse this form, so it is built here only.
#include <cstdint>
#include <string>
#include <string_view>

namespace orvik {

inline std::string os_error_text(std::string_view system_message, std::uint32_t code) {
    return std::string(system_message) + " (os error " + std::to_string(code) + ")";
}

}  // namespace orvik
