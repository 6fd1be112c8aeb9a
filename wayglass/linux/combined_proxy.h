#ifndef WAYGLASS_LINUX_COMBINED_PROXY_H_
#define WAYGLASS_LINUX_COMBINED_PROXY_H_

#include <memory>

#include "desktop_proxy.h"

namespace proxy {

// Two backends as one. The primary (the desktop's own) decides every answer
// and is the one read and watched; the secondary follows it: StartProxy and
// StartPac go to the secondary only when the primary succeeded (no half
// switch), StopProxy and StopPac go to both (each checks its own ownership).
std::unique_ptr<DesktopProxy> CombineProxies(std::unique_ptr<DesktopProxy> primary,
                                             std::unique_ptr<DesktopProxy> secondary);

}  // namespace proxy

#endif
