#pragma once
// The two renderings of a failed Windows call that helper's messages use.
#include <windows.h>

#include <string>

namespace orvik {

// The system's message for `code`, trailing blanks and line breaks removed, then
// " (os error <code>)". Used by the core integrity check and launcher.
std::string io_error_text(DWORD code);

// The HRESULT for a Win32 code: codes that are zero or negative as 32-bit signed
// numbers unchanged, others 0x80070000 with their low 16 bits.
HRESULT hresult_from_win32_code(DWORD code);

// The system's message for the HRESULT of `code`, trailing white space removed, then
// " (0x" + eight upper-case hex digits + ")"; the bare "0x..." form when the system has
// no message. Used by process priority control.
std::string windows_error_text(DWORD code);

}  // namespace orvik
