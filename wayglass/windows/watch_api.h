#ifndef WAYGLASS_WATCH_API_H_
#define WAYGLASS_WATCH_API_H_

#include <windows.h>

namespace proxy {

// The Windows calls of the settings watch and of the message-only window its
// messages go to, one method each with the call's own arguments, so that a
// test can put a recording fake in their place. (The window procedure's own
// SetWindowLongPtrW, GetWindowLongPtrW and DefWindowProcW are called
// directly: only Windows calls that procedure.)
class WatchApi {
 public:
  virtual ~WatchApi() = default;

  virtual LSTATUS OpenKey(HKEY key, LPCWSTR sub_key, DWORD options, REGSAM access,
                          PHKEY result) = 0;
  virtual LSTATUS CloseKey(HKEY key) = 0;
  virtual LSTATUS NotifyChangeKeyValue(HKEY key, BOOL watch_subtree, DWORD filter, HANDLE event,
                                       BOOL asynchronous) = 0;
  virtual HANDLE NewEvent(BOOL manual_reset) = 0;  // unnamed, not signalled
  virtual BOOL SetEvent(HANDLE event) = 0;
  virtual BOOL CloseHandle(HANDLE handle) = 0;
  virtual DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, DWORD milliseconds) = 0;
  virtual BOOL PostWindowMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) = 0;

  virtual BOOL ModuleHandle(DWORD flags, LPCWSTR name, HMODULE* module) = 0;
  virtual ATOM RegisterWindowClass(const WNDCLASSEXW* window_class) = 0;
  virtual BOOL UnregisterWindowClass(LPCWSTR class_name, HINSTANCE instance) = 0;
  virtual HWND NewWindow(DWORD ex_style, LPCWSTR class_name, LPCWSTR window_name, DWORD style,
                         int x, int y, int width, int height, HWND parent, HMENU menu,
                         HINSTANCE instance, LPVOID param) = 0;
  virtual BOOL DestroyWindow(HWND window) = 0;
};

// The real calls: RegOpenKeyExW, RegCloseKey, RegNotifyChangeKeyValue,
// CreateEventW, SetEvent, CloseHandle, WaitForMultipleObjects (any one),
// PostMessageW, GetModuleHandleExW, RegisterClassExW, UnregisterClassW,
// CreateWindowExW and DestroyWindow. Stateless.
class WindowsWatchApi : public WatchApi {
 public:
  LSTATUS OpenKey(HKEY key, LPCWSTR sub_key, DWORD options, REGSAM access, PHKEY result) override;
  LSTATUS CloseKey(HKEY key) override;
  LSTATUS NotifyChangeKeyValue(HKEY key, BOOL watch_subtree, DWORD filter, HANDLE event,
                               BOOL asynchronous) override;
  HANDLE NewEvent(BOOL manual_reset) override;
  BOOL SetEvent(HANDLE event) override;
  BOOL CloseHandle(HANDLE handle) override;
  DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, DWORD milliseconds) override;
  BOOL PostWindowMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override;
  BOOL ModuleHandle(DWORD flags, LPCWSTR name, HMODULE* module) override;
  ATOM RegisterWindowClass(const WNDCLASSEXW* window_class) override;
  BOOL UnregisterWindowClass(LPCWSTR class_name, HINSTANCE instance) override;
  HWND NewWindow(DWORD ex_style, LPCWSTR class_name, LPCWSTR window_name, DWORD style, int x, int y,
                 int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                 LPVOID param) override;
  BOOL DestroyWindow(HWND window) override;
};

}  // namespace proxy

#endif
