#pragma once
// Writes one command-line argument so that the C runtime's parser (and
// CommandLineToArgvW) gives back exactly that argument.
#include <cstddef>
#include <string>
#include <string_view>

namespace orvik {

template <class Char>
void append_quoted_argument(std::basic_string<Char>& line, std::basic_string_view<Char> arg) {
    bool quote = arg.empty();
    for (const Char c : arg) quote = quote || c == Char(' ') || c == Char('\t');
    if (quote) line.push_back(Char('"'));
    std::size_t backslashes = 0;
    for (const Char c : arg) {
        if (c == Char('\\')) {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless a double quote follows: then each is doubled
        // and the quote itself escaped.
        const std::size_t count = c == Char('"') ? backslashes * 2 + 1 : backslashes;
        line.append(count, Char('\\'));
        line.push_back(c);
        backslashes = 0;
    }
    // Before the closing quote the trailing backslashes must be doubled too.
    line.append(quote ? backslashes * 2 : backslashes, Char('\\'));
    if (quote) line.push_back(Char('"'));
}

}  // namespace orvik
