// The public entry point: the plug-in with the desktop's own backends.
#include <wayglass/wayglass_plugin.h>

#include "wayglass_plugin_private.h"

namespace {

std::unique_ptr<proxy::DesktopProxy> DesktopBackends() { return proxy::CreateDesktopProxy(); }

}  // namespace

void wayglass_plugin_register_with_registrar(FlPluginRegistrar* registrar) {
  proxy::RegisterWayglassPlugin(registrar, DesktopBackends);
}
