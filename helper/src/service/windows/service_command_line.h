#pragma once
// The command line that the SCM stores and starts: each element quoted by the standard
// Windows rules (support/argument_quoting.h), so that CommandLineToArgvW gives the same
// elements back.
#include <string>
#include <string_view>
#include <vector>

namespace orvik {

std::wstring build_service_command_line(std::wstring_view executable_path, const std::vector<std::wstring>& arguments);

}  // namespace orvik
