// The real Windows calls behind WatchApi.
#include "watch_api.h"

namespace proxy {

// Hands registry, event, window and module calls to Win32 and returns their results untouched. It
// keeps no state, so whoever obtains a key, event or window must also release it.
LSTATUS WindowsWatchApi::OpenKey(HKEY key, LPCWSTR sub_key, DWORD options, REGSAM access,
                                 PHKEY result) {
  return RegOpenKeyExW(key, sub_key, options, access, result);
}

LSTATUS WindowsWatchApi::CloseKey(HKEY key) { return RegCloseKey(key); }

// One call reports one change, so it must be made again to hear of the next.
LSTATUS WindowsWatchApi::NotifyChangeKeyValue(HKEY key, BOOL watch_subtree, DWORD filter,
                                              HANDLE event, BOOL asynchronous) {
  return ::RegNotifyChangeKeyValue(key, watch_subtree, filter, event, asynchronous);
}

HANDLE WindowsWatchApi::NewEvent(BOOL manual_reset) {
  // The event is unnamed and starts unsignaled, so a wait on it blocks until something sets it.
  return ::CreateEventW(nullptr, manual_reset, FALSE, nullptr);
}

// Without the leading :: this would call the method itself, endlessly.
BOOL WindowsWatchApi::SetEvent(HANDLE event) { return ::SetEvent(event); }

BOOL WindowsWatchApi::CloseHandle(HANDLE handle) { return ::CloseHandle(handle); }

DWORD WindowsWatchApi::WaitForMultipleObjects(DWORD count, const HANDLE* handles,
                                              DWORD milliseconds) {
  // FALSE ends the wait when one handle is signaled; if handles 0 and 1 both are, the result is
  // WAIT_OBJECT_0, the lowest index.
  return ::WaitForMultipleObjects(count, handles, FALSE, milliseconds);
}

BOOL WindowsWatchApi::PostWindowMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return ::PostMessageW(window, message, wparam, lparam);
}

BOOL WindowsWatchApi::ModuleHandle(DWORD flags, LPCWSTR name, HMODULE* module) {
  return ::GetModuleHandleExW(flags, name, module);
}

ATOM WindowsWatchApi::RegisterWindowClass(const WNDCLASSEXW* window_class) {
  return ::RegisterClassExW(window_class);
}

// Windows refuses this while a window of the class still exists, so destroy the window first.
BOOL WindowsWatchApi::UnregisterWindowClass(LPCWSTR class_name, HINSTANCE instance) {
  return ::UnregisterClassW(class_name, instance);
}

HWND WindowsWatchApi::NewWindow(DWORD ex_style, LPCWSTR class_name, LPCWSTR window_name,
                                DWORD style, int x, int y, int width, int height, HWND parent,
                                HMENU menu, HINSTANCE instance, LPVOID param) {
  return ::CreateWindowExW(ex_style, class_name, window_name, style, x, y, width, height, parent,
                           menu, instance, param);
}

// Works only on the thread that created the window.
BOOL WindowsWatchApi::DestroyWindow(HWND window) { return ::DestroyWindow(window); }

}  // namespace proxy
