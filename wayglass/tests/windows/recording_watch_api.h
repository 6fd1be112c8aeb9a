#ifndef WAYGLASS_TESTS_WINDOWS_RECORDING_WATCH_API_H_
#define WAYGLASS_TESTS_WINDOWS_RECORDING_WATCH_API_H_

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "watch_api.h"

namespace proxy {

// Plays Windows for the settings watch and writes down every call, one line
// each, into `log` (which may be shared with a RecordingSystemProxyApi, so
// that one list shows the order of both). Waits return the scripted results
// in order; once the script is used up, a wait blocks until the stop event
// (the latest manual-reset event) is set, and then reports it. Window classes
// and windows are names only: nothing is created, and no window procedure
// runs (a test calls what the procedure would).
class RecordingWatchApi : public WatchApi {
 public:
  explicit RecordingWatchApi(std::vector<std::string>& log) : log_(log) {}

  // What Windows does.
  std::deque<DWORD> waits;                       // results of the coming waits
  std::map<int, LSTATUS> notify_result_on_call;  // 1-based call number
  LSTATUS open_result = ERROR_SUCCESS;
  std::function<void(int wait_number)> before_wait;  // runs on the waiting thread
  bool module_result = true;
  bool register_class_result = true;
  bool create_window_result = true;

  // What happened (read under lock() while a watcher may run).
  int open_handles = 0;  // keys and events not closed
  int posts = 0;
  int opens = 0;
  int registered_classes = 0;             // registered and not unregistered
  int open_windows = 0;                   // created and not destroyed
  std::vector<std::wstring> class_names;  // as registered, in order
  HWND last_window = nullptr;
  LPVOID last_window_param = nullptr;

  std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(mutex_); }
  // Waits (bounded) until the condition holds; false on time-out.
  bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit);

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

 private:
  void Record(const std::string& line);       // with mutex_ held
  std::string ClassName(LPCWSTR name) const;  // "class" and its number in class_names
  std::string WindowName(HWND window) const;  // "window" and its number, or "null-window"

  std::vector<std::string>& log_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int notifies_ = 0;
  int waits_done_ = 0;
  int next_event_ = 1;
  int next_window_ = 1;
  HANDLE stop_ = nullptr;
  bool stop_set_ = false;
};

}  // namespace proxy

#endif
