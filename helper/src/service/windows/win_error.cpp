#include "service/windows/win_error.h"

#include <memory>

#include "support/utf16.h"

namespace orvik {

std::string system_message(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    const std::unique_ptr<wchar_t, decltype(&LocalFree)> owned(buffer, &LocalFree);
    if (n == 0 || buffer == nullptr) return {};
    std::wstring_view text(buffer, n);
    while (!text.empty() && (text.back() == L' ' || text.back() == L'\r' || text.back() == L'\n' ||
                             text.back() == L'\t' || text.back() == L'.')) {
        // A trailing full stop goes too: the message sits inside our own sentence.
        text.remove_suffix(1);
    }
    return utf16_to_utf8(text).value_or(std::string());
}

std::string describe(const WinError& error) {
    std::string line = std::string(error.call) + " failed with Windows error " + std::to_string(error.code);
    const std::string message = system_message(error.code);
    if (!message.empty()) line += ": " + message;
    return line;
}

}  // namespace orvik
