#pragma once
#include <string_view>

namespace orvik {

// Equality whose time depends on the lengths only, never on where the texts differ.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace orvik
