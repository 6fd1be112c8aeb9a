#ifndef WAYGLASS_LINUX_WAYGLASS_PLUGIN_PRIVATE_H_
#define WAYGLASS_LINUX_WAYGLASS_PLUGIN_PRIVATE_H_

// The plug-in class with its desktop given, so that tests register it with a
// fake; the public entry point passes the real backends.

#include <flutter_linux/flutter_linux.h>

#include <memory>

#include "desktop_proxy.h"

namespace proxy {

using DesktopProxyFactory = std::unique_ptr<DesktopProxy> (*)();

// Registers both channels on the registrar's messenger. The engine keeps the
// plug-in (through the channels' handlers) until it shuts down; then the
// watch ends and the desktop is deleted. A null factory, or a null desktop,
// is a desktop where nothing can be read or set.
void RegisterWayglassPlugin(FlPluginRegistrar* registrar, DesktopProxyFactory factory);

}  // namespace proxy

#endif
