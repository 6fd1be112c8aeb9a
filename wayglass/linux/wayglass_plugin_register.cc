// The public entry point: the plug-in with the desktop's own backends.
#include <wayglass/wayglass_plugin.h>

#include "wayglass_plugin_private.h"

namespace {

#ifdef WAYGLASS_DESKTOP_BACKENDS
std::unique_ptr<proxy::DesktopProxy> DesktopBackends() { return proxy::CreateDesktopProxy(); }
constexpr proxy::DesktopProxyFactory kFactory = DesktopBackends;
#else
// Built without the backends' library: every call answers false or null.
constexpr proxy::DesktopProxyFactory kFactory = nullptr;
#endif

}  // namespace

void wayglass_plugin_register_with_registrar(FlPluginRegistrar* registrar) {
  proxy::RegisterWayglassPlugin(registrar, kFactory);
}
