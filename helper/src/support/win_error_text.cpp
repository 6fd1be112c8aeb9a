/*
 * Builds readable text for Windows error codes in two styles. Both fetch the system's message as
 * UTF-16, trim its end and convert it lossily to UTF-8, so an unpaired surrogate cannot make error
 * reporting itself fail. They differ in the code looked up, the characters trimmed and what stands
 * in for an absent message.
 */
#include "support/win_error_text.h"

#include <cstdio>
#include <string_view>

#include "support/os_error_text.h"
#include "support/utf16_lossy.h"

namespace orvik {
namespace {

// FormatMessageW from the system table, inserts ignored, in the default language
// lookup; empty when the system has no message.
std::wstring format_system_message(DWORD code) {
    // With ALLOCATE_BUFFER the system stores a pointer to its own allocation here, which is why
    // the variable's address is passed and LocalFree must release it after the copy.
    wchar_t* buffer = nullptr;
    const DWORD n =
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text;
    if (n != 0 && buffer != nullptr) text.assign(buffer, n);
    if (buffer != nullptr) LocalFree(buffer);
    return text;
}

std::string trimmed_utf8(std::wstring text, std::wstring_view trailing) {
    const auto end = text.find_last_not_of(trailing);
    // When nothing but trailing characters is found, or the text is empty, everything is erased
    // and the callers' empty checks apply.
    text.erase(end == std::wstring::npos ? 0 : end + 1);
    return utf16_to_utf8_lossy(std::wstring_view(text));
}

}  // namespace

std::string io_error_text(DWORD code) {
    std::string message = trimmed_utf8(format_system_message(code), L" \t\r\n");
    if (message.empty()) message = "Unknown error";
    return os_error_text(message, code);
}

HRESULT hresult_from_win32_code(DWORD code) {
    const auto as_signed = static_cast<HRESULT>(code);
    if (as_signed <= 0) return as_signed;
    return static_cast<HRESULT>((code & 0xFFFFu) | 0x80070000u);
}

std::string windows_error_text(DWORD code) {
    const HRESULT hr = hresult_from_win32_code(code);
    // Room for "0x", eight digits and the terminator, 11 bytes in all.
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(static_cast<DWORD>(hr)));
    const std::string message = trimmed_utf8(format_system_message(static_cast<DWORD>(hr)), L" \t\n\v\f\r");
    if (message.empty()) return hex;
    return message + " (" + hex + ")";
}

}  // namespace orvik
