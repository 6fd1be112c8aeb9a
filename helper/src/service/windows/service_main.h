#pragma once
#include <windows.h>

namespace orvik {

// The service main function of the dispatcher table.
void WINAPI service_main(DWORD argc, LPWSTR* argv);

}  // namespace orvik
