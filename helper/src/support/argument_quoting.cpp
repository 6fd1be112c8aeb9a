#include "support/argument_quoting.h"

#include <cstddef>

namespace orvik {

void append_quoted_argument(std::wstring& line, std::wstring_view element) {
    if (!element.empty() && element.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
        line += element;
        return;
    }
    line.push_back(L'"');
    std::size_t backslashes = 0;
    for (const wchar_t c : element) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // The run before a quote is doubled, and the quote itself escaped.
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        line.push_back(c);
        backslashes = 0;
    }
    // A run before the closing quote is doubled as well.
    line.append(backslashes * 2, L'\\');
    line.push_back(L'"');
}

}  // namespace orvik
