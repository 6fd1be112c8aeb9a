// The watcher thread: a registry change notification on the user's Internet
// Settings, turned into at most one posted message per real change.
#include "proxy_watch.h"

#include <future>
#include <utility>

namespace proxy {
namespace {

constexpr wchar_t kInternetSettingsKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr DWORD kFilter = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET;

// The key and the change event of one watch, closed through the same API.
class WatchHandles {
 public:
  explicit WatchHandles(WatchApi& api) : api_(api) {}
  ~WatchHandles() {
    if (changed != nullptr) api_.CloseHandle(changed);
    if (key != nullptr) api_.CloseKey(key);
  }
  WatchHandles(const WatchHandles&) = delete;
  WatchHandles& operator=(const WatchHandles&) = delete;

  HKEY key = nullptr;
  HANDLE changed = nullptr;

 private:
  WatchApi& api_;
};

// A registration signals once; every signal needs a new one. Asynchronous,
// with the subtree, so that the Connections subkey counts too.
bool Arm(WatchApi& api, const WatchHandles& handles) {
  return api.NotifyChangeKeyValue(handles.key, TRUE, kFilter, handles.changed, TRUE) ==
         ERROR_SUCCESS;
}

bool Open(WatchApi& api, WatchHandles& handles) {
  HKEY key = nullptr;
  if (api.OpenKey(HKEY_CURRENT_USER, kInternetSettingsKey, 0, KEY_NOTIFY, &key) != ERROR_SUCCESS) {
    return false;
  }
  handles.key = key;
  // Auto-reset: taking the signal in the wait clears it.
  handles.changed = api.NewEvent(FALSE);
  return handles.changed != nullptr && Arm(api, handles);
}

}  // namespace

void PendingSettings::Put(const ProxySettings& settings) {
  const std::lock_guard<std::mutex> lock(mutex_);
  latest_ = settings;
}

std::optional<ProxySettings> PendingSettings::Take() {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::optional<ProxySettings> taken = std::move(latest_);
  latest_.reset();
  return taken;
}

void RunProxyWatch(WatchApi& api, SystemProxyApi& proxy_api, HANDLE stop, WatchTarget target,
                   PendingSettings& pending, const std::function<void(bool)>& ready) {
  WatchHandles handles(api);
  if (!Open(api, handles)) {
    ready(false);
    return;
  }
  // Unreadable now: then the first readable settings count as a change.
  std::optional<ProxySettings> last = QueryProxySettings(proxy_api, nullptr);
  ready(true);

  const HANDLE both[2] = {stop, handles.changed};
  for (;;) {
    // Blocks without a timeout: no wake-up while nothing changes.
    if (api.WaitForMultipleObjects(2, both, INFINITE) != WAIT_OBJECT_0 + 1) return;
    if (api.WaitForMultipleObjects(1, &stop, kSettleMilliseconds) != WAIT_TIMEOUT) return;
    if (!Arm(api, handles)) return;
    const auto now = QueryProxySettings(proxy_api, nullptr);
    if (!now || now == last) continue;
    last = now;
    pending.Put(*now);
    api.PostWindowMessage(target.window, target.message, 0, 0);
  }
}

std::unique_ptr<ProxyWatcher> ProxyWatcher::Start(WatchApi& api, SystemProxyApi& proxy_api,
                                                  WatchTarget target, PendingSettings& pending) {
  const HANDLE stop = api.NewEvent(TRUE);
  if (stop == nullptr) return nullptr;
  std::unique_ptr<ProxyWatcher> watcher(new ProxyWatcher(api, stop));
  std::promise<bool> armed;
  std::future<bool> armed_result = armed.get_future();
  ProxyWatcher* self = watcher.get();
  watcher->thread_ = std::thread([self, &api, &proxy_api, stop, target, &pending, &armed]() {
    RunProxyWatch(api, proxy_api, stop, target, pending,
                  [&armed](bool ok) { armed.set_value(ok); });
    self->finished_.store(true);
  });
  // `armed` lives on this frame; the thread touches it only before this returns.
  if (!armed_result.get()) return nullptr;
  return watcher;
}

ProxyWatcher::~ProxyWatcher() {
  api_.SetEvent(stop_);
  if (thread_.joinable()) thread_.join();
  api_.CloseHandle(stop_);
}

}  // namespace proxy
