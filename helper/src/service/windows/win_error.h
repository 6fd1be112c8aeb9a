#pragma once
// A failed Windows call as a value: which call, and the code GetLastError gave.
#include <windows.h>

#include <string>

namespace orvik {

struct WinError {
    const char* call;  // the Windows function that failed, e.g. "OpenSCManagerW"
    DWORD code;
};

// The system's message for `code` without trailing blanks and line breaks; empty when
// the system has none.
std::string system_message(DWORD code);

// One line: "<call> failed with Windows error <code>: <message>".
std::string describe(const WinError& error);

}  // namespace orvik
