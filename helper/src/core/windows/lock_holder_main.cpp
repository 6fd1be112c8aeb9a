// Test program: core_lock_holder FILE LOCKED_EVENT RELEASE_EVENT
// Holds an exclusive byte-range lock over FILE (opened for reading, shared for
// reading, so that a verifier may still open it) from when it signals LOCKED_EVENT
// until RELEASE_EVENT is signalled, then exits. Gives up after two minutes.
#include <windows.h>
#include <shellapi.h>

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr || argc != 4) return 2;
    const HANDLE file = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    const HANDLE locked = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[2]);
    const HANDLE release = OpenEventW(SYNCHRONIZE, FALSE, argv[3]);
    if (file == INVALID_HANDLE_VALUE || locked == nullptr || release == nullptr) return 3;
    OVERLAPPED at{};
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &at)) return 4;
    SetEvent(locked);
    WaitForSingleObject(release, 120000);
    UnlockFile(file, 0, 0, MAXDWORD, MAXDWORD);
    CloseHandle(file);
    return 0;
}
