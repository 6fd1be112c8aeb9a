// The recording fake of the settings watch's Windows calls.
#include "recording_watch_api.h"

#include <cstdint>

#include "recording_system_proxy_api.h"

namespace proxy {
namespace {

const HKEY kWatchKey = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x6B6B));

std::string Name(HANDLE handle) {
  return "event" + std::to_string(reinterpret_cast<uintptr_t>(handle) - 0x100);
}

std::string Timeout(DWORD milliseconds) {
  return milliseconds == INFINITE ? "infinite" : std::to_string(milliseconds);
}

}  // namespace

void RecordingWatchApi::Record(const std::string& line) { log_.push_back(line); }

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
  const auto forced = notify_result_on_call.find(notifies_);
  return forced == notify_result_on_call.end() ? ERROR_SUCCESS : forced->second;
}

HANDLE RecordingWatchApi::NewEvent(BOOL manual_reset) {
  const std::lock_guard<std::mutex> held(mutex_);
  const HANDLE event = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x100 + next_event_++));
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
    const std::lock_guard<std::mutex> held(mutex_);
    number = ++waits_done_;
    hook = before_wait;
  }
  if (hook) hook(number);
  std::unique_lock<std::mutex> held(mutex_);
  std::string line = "WaitForMultipleObjects";
  for (DWORD i = 0; i < count; ++i) line += " " + Name(handles[i]);
  Record(line + " " + Timeout(milliseconds));
  if (!waits.empty()) {
    const DWORD result = waits.front();
    waits.pop_front();
    return result;
  }
  changed_.wait(held, [this] { return stop_set_; });
  return WAIT_OBJECT_0;
}

BOOL RecordingWatchApi::PostWindowMessage(HWND, UINT, WPARAM wparam, LPARAM lparam) {
  const std::lock_guard<std::mutex> held(mutex_);
  Record("PostMessageW " + std::to_string(wparam) + " " + std::to_string(lparam));
  ++posts;
  changed_.notify_all();
  return TRUE;
}

}  // namespace proxy
