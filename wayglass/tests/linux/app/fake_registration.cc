// The public entry point as this test program links it: the plug-in class with
// a fake desktop instead of the backends.
#include "fake_registration.h"

#include <wayglass/wayglass_plugin.h>

#include <utility>

#include "wayglass_plugin_private.h"

namespace proxy {
namespace {

// Test-only hand-over; a factory is a plain function.
std::shared_ptr<FakeDesktopState>& NextState() {
  static std::shared_ptr<FakeDesktopState> state;
  return state;
}

std::unique_ptr<DesktopProxy> FakeFactory() { return NewFakeDesktopProxy(NextState()); }

}  // namespace

void UseFakeDesktopState(std::shared_ptr<FakeDesktopState> state) {
  NextState() = std::move(state);
}

}  // namespace proxy

void wayglass_plugin_register_with_registrar(FlPluginRegistrar* registrar) {
  proxy::RegisterWayglassPlugin(registrar, proxy::FakeFactory);
}
