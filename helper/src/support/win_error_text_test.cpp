/*
 * Compares both renderings with what the running system itself reports, so the expectations hold
 * whatever language or wording it uses. Only the suffixes, the code conversion and the fallbacks
 * for codes without a message are fixed in the tests.
 */
#include "support/win_error_text.h"

#include <gtest/gtest.h>

#include <string>

#include "support/utf16.h"

namespace orvik {
namespace {

// The system's own wording, read at run time: Wine's texts differ from Windows'.
std::string raw_message(DWORD code) {
    wchar_t buffer[1024];
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buffer,
                                   1024, nullptr);
    // When the system has no message n is 0 and the result is an empty string, which the tests
    // check for before relying on it. The dereference needs the message to be well-formed UTF-16.
    return *utf16_to_utf8(std::wstring_view(buffer, n));
}

std::string without_trailing_space(std::string s) {
    while (!s.empty() && std::string(" \t\r\n\v\f").find(s.back()) != std::string::npos) s.pop_back();
    return s;
}

TEST(IoErrorText, SystemMessageTrimmedThenOsErrorSuffix) {
    for (DWORD code : {DWORD{2}, DWORD{32}, DWORD{193}}) {
        const std::string message = raw_message(code);
        ASSERT_FALSE(message.empty()) << code;
        EXPECT_EQ(io_error_text(code), without_trailing_space(message) + " (os error " + std::to_string(code) + ")");
        EXPECT_EQ(io_error_text(code).find('\n'), std::string::npos);
    }
}

TEST(IoErrorText, CodeWithoutMessageStillNamesTheCode) {
    // 0x3FFFFFF0 is 1073741808: this style prints the code in decimal.
    EXPECT_EQ(io_error_text(0x3FFFFFF0), "Unknown error (os error 1073741808)");
}

TEST(WindowsErrorText, HresultFromWin32Code) {
    EXPECT_EQ(static_cast<DWORD>(hresult_from_win32_code(0)), 0u);
    EXPECT_EQ(static_cast<DWORD>(hresult_from_win32_code(5)), 0x80070005u);
    // Only the low 16 bits survive: 0x12345 keeps 0x2345 and loses the leading 1.
    EXPECT_EQ(static_cast<DWORD>(hresult_from_win32_code(0x12345)), 0x80072345u);
    // Already negative as a signed number: an HRESULT, kept as it is.
    EXPECT_EQ(static_cast<DWORD>(hresult_from_win32_code(0x80004005)), 0x80004005u);
}

TEST(WindowsErrorText, MessageOfTheHresultThenUpperCaseHex) {
    // The lookup uses the HRESULT, not 5, because that is the code windows_error_text passes to
    // the system.
    const std::string message = without_trailing_space(raw_message(0x80070005));
    ASSERT_FALSE(message.empty());
    EXPECT_EQ(windows_error_text(5), message + " (0x80070005)");
}

TEST(WindowsErrorText, BareHexWhenTheSystemHasNoMessage) {
    // Guards the premise: if the system did have a text for this code, the bare form below would
    // not be expected.
    ASSERT_TRUE(raw_message(0x8007FFF0).empty());
    EXPECT_EQ(windows_error_text(0xFFF0), "0x8007FFF0");
}

}  // namespace
}  // namespace orvik
