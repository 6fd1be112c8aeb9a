#pragma once
// One element of a Windows command line, written so that CommandLineToArgvW (and the C
// runtime's parser) gives back exactly that element. Quoted when it is empty or holds
// white space or a double quote; backslashes are literal unless a double quote
// follows them.
#include <string>
#include <string_view>

namespace orvik {

void append_quoted_argument(std::wstring& line, std::wstring_view element);

}  // namespace orvik
