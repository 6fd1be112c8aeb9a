#include "service/windows/service_command_line.h"

#include "support/argument_quoting.h"

namespace orvik {

std::wstring build_service_command_line(std::wstring_view executable_path, const std::vector<std::wstring>& arguments) {
    std::wstring line;
    append_quoted_argument(line, executable_path);
    for (const std::wstring& argument : arguments) {
        line.push_back(L' ');
        append_quoted_argument(line, argument);
    }
    return line;
}

}  // namespace orvik
