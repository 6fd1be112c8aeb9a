#include "service/windows/command_line.h"

namespace orvik {

std::wstring quote_command_line_element(std::wstring_view element) {
    if (!element.empty() && element.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
        return std::wstring(element);
    }
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : element) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            // The run before a quote is doubled, and the quote itself escaped.
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        backslashes = 0;
        out.push_back(c);
    }
    // A run before the closing quote is doubled as well.
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

std::wstring build_service_command_line(std::wstring_view executable_path, const std::vector<std::wstring>& arguments) {
    std::wstring line = quote_command_line_element(executable_path);
    for (const std::wstring& argument : arguments) {
        line.push_back(L' ');
        line += quote_command_line_element(argument);
    }
    return line;
}

}  // namespace orvik
