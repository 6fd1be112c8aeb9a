// A DesktopProxy that answers from its state and logs each call.
#include "fake_desktop_proxy.h"

#include <utility>

namespace proxy {
namespace {

class FakeDesktopProxy : public DesktopProxy {
 public:
  explicit FakeDesktopProxy(std::shared_ptr<FakeDesktopState> state) : state_(std::move(state)) {}
  ~FakeDesktopProxy() override { state_->deleted = true; }

  bool StartProxy(int32_t port, const std::vector<std::string>& bypass) override {
    std::string line = "StartProxy " + std::to_string(port);
    for (const auto& entry : bypass) line += " " + entry;
    state_->log.push_back(line);
    return state_->start_result;
  }
  bool StopProxy(int32_t port) override {
    state_->log.push_back("StopProxy " + std::to_string(port));
    return state_->stop_result;
  }
  bool RestoreProxy(int32_t port) override {
    state_->log.push_back("RestoreProxy " + std::to_string(port));
    return state_->stop_result;
  }
  // Not logged: every QueryProxy asks.
  bool HasSavedSettings() override { return state_->saved; }
  std::optional<DesktopProxySettings> QueryProxy() override {
    state_->log.push_back("QueryProxy");
    return state_->settings;
  }
  bool IsOwnProxy(int32_t port) override {
    state_->log.push_back("IsOwnProxy " + std::to_string(port));
    return state_->own_result;
  }
  bool StartPac(const std::string& url) override {
    state_->log.push_back("StartPac " + url);
    return state_->pac_result;
  }
  bool StopPac(const std::string& url) override {
    state_->log.push_back("StopPac " + url);
    return state_->pac_result;
  }
  void Watch(std::function<void(const DesktopProxySettings&)> on_change) override {
    state_->log.push_back("Watch");
    state_->on_change = std::move(on_change);
  }
  void Unwatch() override {
    state_->log.push_back("Unwatch");
    state_->on_change = nullptr;
    ++state_->unwatches;
  }

 private:
  std::shared_ptr<FakeDesktopState> state_;
};

}  // namespace

std::unique_ptr<DesktopProxy> NewFakeDesktopProxy(std::shared_ptr<FakeDesktopState> state) {
  return std::make_unique<FakeDesktopProxy>(std::move(state));
}

}  // namespace proxy
