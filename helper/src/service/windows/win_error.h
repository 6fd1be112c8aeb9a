#pragma once
// A failed Windows call as a value: which call, and the code GetLastError gave.
#include <windows.h>

#include <string>

namespace orvik {

struct WinError {
    const char* call;  // the Windows function that failed, e.g. "OpenSCManagerW"
    DWORD code;
    // A refusal that no failed call explains; when set, it is the whole diagnostic.
    std::string refusal = {};
};

// The diagnostic after "Error: ", one line: the refusal, or "<call> failed: " and the
// I/O error text, which carries the system's message and the code.
std::string describe(const WinError& error);

}  // namespace orvik
