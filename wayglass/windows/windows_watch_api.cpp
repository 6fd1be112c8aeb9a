// The real Windows calls behind WatchApi.
#include "watch_api.h"

namespace proxy {

LSTATUS WindowsWatchApi::OpenKey(HKEY key, LPCWSTR sub_key, DWORD options, REGSAM access,
                                 PHKEY result) {
  return RegOpenKeyExW(key, sub_key, options, access, result);
}

LSTATUS WindowsWatchApi::CloseKey(HKEY key) { return RegCloseKey(key); }

LSTATUS WindowsWatchApi::NotifyChangeKeyValue(HKEY key, BOOL watch_subtree, DWORD filter,
                                              HANDLE event, BOOL asynchronous) {
  return ::RegNotifyChangeKeyValue(key, watch_subtree, filter, event, asynchronous);
}

HANDLE WindowsWatchApi::NewEvent(BOOL manual_reset) {
  return ::CreateEventW(nullptr, manual_reset, FALSE, nullptr);
}

BOOL WindowsWatchApi::SetEvent(HANDLE event) { return ::SetEvent(event); }

BOOL WindowsWatchApi::CloseHandle(HANDLE handle) { return ::CloseHandle(handle); }

DWORD WindowsWatchApi::WaitForMultipleObjects(DWORD count, const HANDLE* handles,
                                              DWORD milliseconds) {
  return ::WaitForMultipleObjects(count, handles, FALSE, milliseconds);
}

BOOL WindowsWatchApi::PostWindowMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return ::PostMessageW(window, message, wparam, lparam);
}

}  // namespace proxy
