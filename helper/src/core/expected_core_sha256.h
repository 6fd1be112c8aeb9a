#pragma once
#include <string_view>

namespace orvik {

// The SHA-256 of the one core build this helper may start: 64 lower-case hex
// characters, fixed when helper is built.
extern const std::string_view EXPECTED_CORE_SHA256;

}  // namespace orvik
