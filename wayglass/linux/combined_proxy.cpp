// Forwarding to the desktop's own backend and to GNOME's beside it.
#include "combined_proxy.h"

#include <utility>

namespace proxy {
namespace {

class CombinedProxy final : public DesktopProxy {
 public:
  CombinedProxy(std::unique_ptr<DesktopProxy> primary, std::unique_ptr<DesktopProxy> secondary)
      : primary_(std::move(primary)), secondary_(std::move(secondary)) {}

  bool StartProxy(int32_t port, const std::vector<std::string>& bypass) override {
    if (!primary_->StartProxy(port, bypass)) return false;
    secondary_->StartProxy(port, bypass);
    return true;
  }

  bool StopProxy(int32_t port) override {
    const bool stopped = primary_->StopProxy(port);
    secondary_->StopProxy(port);
    return stopped;
  }

  std::optional<DesktopProxySettings> QueryProxy() override { return primary_->QueryProxy(); }
  bool IsOwnProxy(int32_t port) override { return primary_->IsOwnProxy(port); }

  bool StartPac(const std::string& url) override {
    if (!primary_->StartPac(url)) return false;
    secondary_->StartPac(url);
    return true;
  }

  bool StopPac(const std::string& url) override {
    const bool stopped = primary_->StopPac(url);
    secondary_->StopPac(url);
    return stopped;
  }

  void Watch(std::function<void(const DesktopProxySettings&)> on_change) override {
    primary_->Watch(std::move(on_change));
  }
  void Unwatch() override { primary_->Unwatch(); }

 private:
  std::unique_ptr<DesktopProxy> primary_;
  std::unique_ptr<DesktopProxy> secondary_;
};

}  // namespace

std::unique_ptr<DesktopProxy> CombineProxies(std::unique_ptr<DesktopProxy> primary,
                                             std::unique_ptr<DesktopProxy> secondary) {
  return std::make_unique<CombinedProxy>(std::move(primary), std::move(secondary));
}

}  // namespace proxy
