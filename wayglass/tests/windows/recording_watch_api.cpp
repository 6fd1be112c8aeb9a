// The recording fake of the settings watch's Windows calls.
#include "recording_watch_api.h"

#include <cstdint>

#include "recording_system_proxy_api.h"

namespace proxy {
namespace {

// The fake runs under one mutex: a call appends its line to the shared log and wakes threads
// blocked on the condition variable, so a test can wait for a watcher's progress. Results come
// from fields the test sets beforehand, and counters follow what is opened and closed. Handles are
// made-up numbers, compared or turned back into names but not dereferenced. A registry change or a
// timer is played by a scripted wait result, since no event but the stop event has a state here.
const HKEY kWatchKey = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x6B6B));
const HMODULE kModule = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x4D00));
constexpr uintptr_t kFirstWindow = 0x5700;

// Undoes the offset added by NewEvent: the first event is 0x101 and reads "event1", the next is
// 0x102 and reads "event2".
std::string Name(HANDLE handle) {
  return "event" + std::to_string(reinterpret_cast<uintptr_t>(handle) - 0x100);
}

std::string Timeout(DWORD milliseconds) {
  return milliseconds == INFINITE ? "infinite" : std::to_string(milliseconds);
}

}  // namespace

// Must not lock by itself: std::mutex is not recursive and the callers already hold it.
void RecordingWatchApi::Record(const std::string& line) {
  log_.push_back(line);
  changed_.notify_all();
}

// Compares the text, not the pointer, and the first match wins, so a name registered twice keeps
// its first number. The null check comes first because comparing a wstring with a null pointer is
// undefined.
std::string RecordingWatchApi::ClassName(LPCWSTR name) const {
  for (size_t i = 0; i < class_names.size(); ++i) {
    if (name != nullptr && class_names[i] == name) return "class" + std::to_string(i + 1);
  }
  return "unknown-class";
}

std::string RecordingWatchApi::WindowName(HWND window) const {
  if (window == nullptr) return "null-window";
  return "window" + std::to_string(reinterpret_cast<uintptr_t>(window) - kFirstWindow);
}

// The condition runs with the mutex held, so it may read the fields directly but must not call
// lock() or another locking method of this class. It is checked once more at the limit, so a late
// success still returns true.
bool RecordingWatchApi::WaitFor(const std::function<bool()>& condition,
                                std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> held(mutex_);
  return changed_.wait_for(held, limit, condition);
}

LSTATUS RecordingWatchApi::OpenKey(HKEY key, LPCWSTR sub_key, DWORD options, REGSAM access,
                                   PHKEY result) {
  const std::lock_guard<std::mutex> held(mutex_);
  ++opens;
  Record(std::string("RegOpenKeyExW ") + (key == HKEY_CURRENT_USER ? "HKCU " : "other ") +
         Printable(sub_key) + " options=" + std::to_string(options) +
         (access == KEY_NOTIFY ? " KEY_NOTIFY" : " access=" + std::to_string(access)));
  // A scripted failure is already logged and counted in `opens`, but leaves `*result` and
  // `open_handles` untouched.
  if (open_result != ERROR_SUCCESS) return open_result;
  *result = kWatchKey;
  ++open_handles;
  return ERROR_SUCCESS;
}

LSTATUS RecordingWatchApi::CloseKey(HKEY key) {
  const std::lock_guard<std::mutex> held(mutex_);
  Record("RegCloseKey");
  if (key != kWatchKey) return ERROR_INVALID_HANDLE;
  --open_handles;
  return ERROR_SUCCESS;
}

LSTATUS RecordingWatchApi::NotifyChangeKeyValue(HKEY key, BOOL watch_subtree, DWORD filter,
                                                HANDLE event, BOOL asynchronous) {
  const std::lock_guard<std::mutex> held(mutex_);
  ++notifies_;
  Record(std::string("RegNotifyChangeKeyValue") + (key == kWatchKey ? "" : " bad-key") +
         (watch_subtree ? " subtree" : "") + " filter=" + std::to_string(filter) + " " +
         Name(event) + (asynchronous ? " async" : ""));
  // The counter was raised before this lookup, so key 1 means the first call. Calls without an
  // entry succeed.
  const auto forced = notify_result_on_call.find(notifies_);
  return forced == notify_result_on_call.end() ? ERROR_SUCCESS : forced->second;
}

HANDLE RecordingWatchApi::NewEvent(BOOL manual_reset) {
  const std::lock_guard<std::mutex> held(mutex_);
  const HANDLE event = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x100 + next_event_++));
  // A new manual-reset event takes over as the stop event and starts unset, so an earlier stop
  // does not release the waits of a later watcher.
  if (manual_reset) {
    stop_ = event;
    stop_set_ = false;
  }
  Record("CreateEventW " + Name(event) + (manual_reset ? " manual" : " auto"));
  ++open_handles;
  return event;
}

BOOL RecordingWatchApi::SetEvent(HANDLE event) {
  const std::lock_guard<std::mutex> held(mutex_);
  Record("SetEvent " + Name(event));
  // Setting another event is logged but does not end a blocked wait.
  if (event == stop_) stop_set_ = true;
  changed_.notify_all();
  return TRUE;
}

BOOL RecordingWatchApi::CloseHandle(HANDLE handle) {
  const std::lock_guard<std::mutex> held(mutex_);
  Record("CloseHandle " + Name(handle));
  --open_handles;
  changed_.notify_all();
  return TRUE;
}

DWORD RecordingWatchApi::WaitForMultipleObjects(DWORD count, const HANDLE* handles,
                                                DWORD milliseconds) {
  std::function<void(int)> hook;
  int number = 0;
  {
    // The number and a copy of the hook are taken under the mutex, which is released before the
    // hook runs. The hook can therefore use lock() or call the fake without deadlock, and its
    // calls are logged ahead of this wait.
    const std::lock_guard<std::mutex> held(mutex_);
    number = ++waits_done_;
    hook = before_wait;
  }
  if (hook) hook(number);
  std::unique_lock<std::mutex> held(mutex_);
  std::string line = "WaitForMultipleObjects";
  for (DWORD i = 0; i < count; ++i) line += " " + Name(handles[i]);
  Record(line + " " + Timeout(milliseconds));
  // Scripted results go first, even when the stop event is already set.
  if (!waits.empty()) {
    const DWORD result = waits.front();
    waits.pop_front();
    return result;
  }
  // Blocking releases the mutex, so SetEvent can get in. The time-out is logged but not played: a
  // finite one does not end this wait. The result means index 0, which matches callers that pass
  // the stop event first.
  changed_.wait(held, [this] { return stop_set_; });
  return WAIT_OBJECT_0;
}

BOOL RecordingWatchApi::PostWindowMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  const std::lock_guard<std::mutex> held(mutex_);
  Record("PostMessageW " + WindowName(window) +
         (message == WM_APP ? std::string(" WM_APP ") : " " + std::to_string(message) + " ") +
         std::to_string(wparam) + " " + std::to_string(lparam));
  // Raised after Record has notified, yet still under the mutex, so a woken thread cannot see the
  // old count.
  ++posts;
  changed_.notify_all();
  return TRUE;
}

BOOL RecordingWatchApi::ModuleHandle(DWORD flags, LPCWSTR name, HMODULE* module) {
  const std::lock_guard<std::mutex> held(mutex_);
  // With the from-address flag, `name` is an address inside the module and not text, so only its
  // being null is logged.
  const DWORD expected =
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
  Record(
      std::string("GetModuleHandleExW") +
      (flags == expected ? " from-address unchanged-refcount" : " flags=" + std::to_string(flags)) +
      (name != nullptr ? "" : " null"));
  if (!module_result) return FALSE;
  *module = kModule;
  return TRUE;
}

ATOM RecordingWatchApi::RegisterWindowClass(const WNDCLASSEXW* window_class) {
  const std::lock_guard<std::mutex> held(mutex_);
  // Stored before ClassName looks it up, and before the scripted failure, so a refused class also
  // uses up a number.
  class_names.push_back(window_class->lpszClassName);
  Record("RegisterClassExW " + ClassName(window_class->lpszClassName) +
         (window_class->cbSize == sizeof(WNDCLASSEXW) ? "" : " bad-size") +
         (window_class->hInstance == kModule ? " module" : " other-instance") +
         (window_class->lpfnWndProc != nullptr ? " procedure" : " no-procedure"));
  if (!register_class_result) return 0;
  ++registered_classes;
  return static_cast<ATOM>(0xC000 + class_names.size());
}

BOOL RecordingWatchApi::UnregisterWindowClass(LPCWSTR class_name, HINSTANCE instance) {
  const std::lock_guard<std::mutex> held(mutex_);
  Record("UnregisterClassW " + ClassName(class_name) +
         (instance == kModule ? " module" : " other-instance"));
  --registered_classes;
  changed_.notify_all();
  return TRUE;
}

HWND RecordingWatchApi::NewWindow(DWORD ex_style, LPCWSTR class_name, LPCWSTR, DWORD style, int x,
                                  int y, int width, int height, HWND parent, HMENU menu,
                                  HINSTANCE instance, LPVOID param) {
  const std::lock_guard<std::mutex> held(mutex_);
  // The window name is left out of the log; the other arguments count as plain only when all are
  // zero or null.
  const bool plain = ex_style == 0 && style == 0 && x == 0 && y == 0 && width == 0 && height == 0 &&
                     menu == nullptr;
  Record("CreateWindowExW " + ClassName(class_name) +
         (parent == HWND_MESSAGE ? " HWND_MESSAGE" : " parent-not-HWND_MESSAGE") +
         (plain ? "" : " not-plain") + (instance == kModule ? " module" : " other-instance") +
         (param != nullptr ? " param" : " no-param"));
  // A refused window is logged but not counted, and `last_window` keeps its earlier value.
  if (!create_window_result) return nullptr;
  ++open_windows;
  last_window = reinterpret_cast<HWND>(kFirstWindow + next_window_++);
  last_window_param = param;
  return last_window;
}

BOOL RecordingWatchApi::DestroyWindow(HWND window) {
  const std::lock_guard<std::mutex> held(mutex_);
  Record("DestroyWindow " + WindowName(window));
  --open_windows;
  changed_.notify_all();
  return TRUE;
}

}  // namespace proxy
