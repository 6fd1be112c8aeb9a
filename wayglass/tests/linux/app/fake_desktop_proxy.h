#ifndef WAYGLASS_TESTS_LINUX_APP_FAKE_DESKTOP_PROXY_H_
#define WAYGLASS_TESTS_LINUX_APP_FAKE_DESKTOP_PROXY_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop_proxy.h"

namespace proxy {

// What the fake answers and what it was asked, shared with the test so that
// it outlives the fake the plug-in owns.
struct FakeDesktopState {
  bool start_result = true;
  bool stop_result = true;
  bool own_result = true;
  bool pac_result = true;
  bool saved = false;
  std::optional<DesktopProxySettings> settings = DesktopProxySettings{};
  std::vector<std::string> log;  // one line per call, "Method args"
  std::function<void(const DesktopProxySettings&)> on_change;
  int unwatches = 0;
  bool deleted = false;
};

std::unique_ptr<DesktopProxy> NewFakeDesktopProxy(std::shared_ptr<FakeDesktopState> state);

}  // namespace proxy

#endif
