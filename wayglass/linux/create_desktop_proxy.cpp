// The backend for the desktop the app runs on, chosen at each call: an app
// may start before the session's variables are final.
#include <glib.h>

#include "desktop_choice.h"
#include "desktop_proxy.h"
#include "gnome_proxy.h"
#include "kde_proxy.h"

namespace proxy {
namespace {

// The current desktop's backend, or null on a desktop with no proxy store.
std::unique_ptr<DesktopProxy> CurrentBackend() {
  const char* desktop = g_getenv("XDG_CURRENT_DESKTOP");
  switch (ChooseDesktopStore(desktop ? desktop : "")) {
    case DesktopStore::kGnome: return CreateGnomeProxy();
    case DesktopStore::kKde: return CreateKdeProxy(KdeConfigFilesFromEnvironment());
    case DesktopStore::kNone: return nullptr;
  }
  return nullptr;
}

class SessionDesktopProxy final : public DesktopProxy {
 public:
  bool StartProxy(int32_t port, const std::vector<std::string>& bypass) override {
    const auto backend = CurrentBackend();
    return backend && backend->StartProxy(port, bypass);
  }
  bool StopProxy(int32_t port) override {
    const auto backend = CurrentBackend();
    return backend && backend->StopProxy(port);
  }
  bool RestoreProxy(int32_t port) override {
    const auto backend = CurrentBackend();
    return backend && backend->RestoreProxy(port);
  }
  bool HasSavedSettings() override {
    const auto backend = CurrentBackend();
    return backend && backend->HasSavedSettings();
  }
  std::optional<DesktopProxySettings> QueryProxy() override {
    const auto backend = CurrentBackend();
    return backend ? backend->QueryProxy() : std::nullopt;
  }
  bool IsOwnProxy(int32_t port) override {
    const auto backend = CurrentBackend();
    return backend && backend->IsOwnProxy(port);
  }
  bool StartPac(const std::string& url) override {
    const auto backend = CurrentBackend();
    return backend && backend->StartPac(url);
  }
  bool StopPac(const std::string& url) override {
    const auto backend = CurrentBackend();
    return backend && backend->StopPac(url);
  }

  // The watch stays with the desktop of the time it began.
  void Watch(std::function<void(const DesktopProxySettings&)> on_change) override {
    watched_ = CurrentBackend();
    if (watched_) watched_->Watch(std::move(on_change));
  }
  void Unwatch() override { watched_.reset(); }

 private:
  std::unique_ptr<DesktopProxy> watched_;
};

}  // namespace

std::unique_ptr<DesktopProxy> CreateDesktopProxy() {
  return std::make_unique<SessionDesktopProxy>();
}

}  // namespace proxy
