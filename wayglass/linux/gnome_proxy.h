#ifndef WAYGLASS_LINUX_GNOME_PROXY_H_
#define WAYGLASS_LINUX_GNOME_PROXY_H_

#include <memory>

#include "desktop_proxy.h"

namespace proxy {

// GNOME's proxy settings through GSettings ("org.gnome.system.proxy" and its
// children), read by GNOME and by every GIO program's proxy resolver. Without
// the schema every call answers false or empty.
std::unique_ptr<DesktopProxy> CreateGnomeProxy();

}  // namespace proxy

#endif
