// Test program: core_folder_swapper ROOT SECONDS
// Swaps ROOT\cur and ROOT\alt by rename (cur -> swap, alt -> cur, swap -> alt) as fast
// as it can, for SECONDS at most; a rename that is refused is tried again. Prints the
// number of completed swaps.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr || argc != 3) return 2;
    const std::wstring root = argv[1];
    const std::wstring steps[3][2] = {
        {root + L"\\cur", root + L"\\swap"}, {root + L"\\alt", root + L"\\cur"}, {root + L"\\swap", root + L"\\alt"}};
    const ULONGLONG deadline = GetTickCount64() + 1000ULL * static_cast<ULONGLONG>(_wtoi(argv[2]));
    unsigned long swaps = 0, refused = 0;
    for (int step = 0; GetTickCount64() < deadline;) {
        if (MoveFileExW(steps[step][0].c_str(), steps[step][1].c_str(), 0)) {
            step = (step + 1) % 3;
            if (step == 0) ++swaps;
        } else {
            ++refused;
        }
    }
    std::printf("%lu swaps, %lu renames refused\n", swaps, refused);
    return 0;
}
