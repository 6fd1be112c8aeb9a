#pragma once
// UTF-8 checks and repair.
#include <string>
#include <string_view>

namespace orvik {

bool is_valid_utf8(std::string_view bytes);

// Replaces each maximal ill-formed subsequence by U+FFFD (the Unicode Standard's
// "substitution of maximal subparts"); valid input comes back byte for byte.
std::string utf8_lossy(std::string_view bytes);

}  // namespace orvik
