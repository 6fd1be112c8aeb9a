#ifndef WAYGLASS_PROXY_WATCH_H_
#define WAYGLASS_PROXY_WATCH_H_

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "proxy_settings.h"
#include "system_proxy_api.h"
#include "watch_api.h"

namespace proxy {

// Time for one writer's several values to land before the settings are read,
// so that one StartProxy gives one event.
constexpr DWORD kSettleMilliseconds = 50;

// The newest changed settings, handed from the watcher thread to the platform
// thread. Newer settings replace ones not yet taken.
class PendingSettings {
 public:
  void Put(const ProxySettings& settings);
  std::optional<ProxySettings> Take();

 private:
  std::mutex mutex_;
  std::optional<ProxySettings> latest_;
};

// Where the watch reports: the window (the plug-in's MessageWindow) and the
// message it posts there after each Put.
struct WatchTarget {
  HWND window = nullptr;
  UINT message = 0;
};

// The watch itself, run on the watcher thread until `stop` is signalled or a
// call fails. Opens the user's Internet Settings key (values and subkeys, so
// the per-connection Connections subkey too), arms the change notification
// and reads the LAN settings as the baseline, then reports through `ready`
// whether that worked. On each change it waits kSettleMilliseconds, re-arms
// (before reading, so no later write is missed), reads the LAN settings and,
// when they differ from the last ones handed over, puts them in `pending` and
// posts the target's message. Closes its key and event on every path.
void RunProxyWatch(WatchApi& api, SystemProxyApi& proxy_api, HANDLE stop, WatchTarget target,
                   PendingSettings& pending, const std::function<void(bool)>& ready);

// One watcher thread. Start returns once the watch is armed, or null (no
// thread left) when it could not be. Destruction stops and joins the thread
// and closes the stop event.
class ProxyWatcher {
 public:
  static std::unique_ptr<ProxyWatcher> Start(WatchApi& api, SystemProxyApi& proxy_api,
                                             WatchTarget target, PendingSettings& pending);
  ~ProxyWatcher();
  ProxyWatcher(const ProxyWatcher&) = delete;
  ProxyWatcher& operator=(const ProxyWatcher&) = delete;

  // True once the thread has ended by itself (a failed call).
  bool finished() const { return finished_.load(); }

 private:
  ProxyWatcher(WatchApi& api, HANDLE stop) : api_(api), stop_(stop) {}

  WatchApi& api_;
  HANDLE stop_;
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

}  // namespace proxy

#endif
