// Test program: core_job_holder CORE_PATH
// Starts CORE_PATH as the service starts its core, then waits (two minutes at most)
// to be ended from outside: stands for a service process that dies while its core runs.
#include <windows.h>
#include <shellapi.h>

#include "core/windows/core_process.h"
#include "support/utf16.h"

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr || argc != 2) return 2;
    const auto path = orvik::utf16_to_utf8(std::wstring_view(argv[1]));
    if (!path || !orvik::start_core(*path, "held", std::nullopt).empty()) return 3;
    Sleep(120000);
    return 0;
}
