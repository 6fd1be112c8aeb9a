#ifndef WAYGLASS_LINUX_DESKTOP_METHOD_CALL_H_
#define WAYGLASS_LINUX_DESKTOP_METHOD_CALL_H_

#include <flutter_linux/flutter_linux.h>

#include "desktop_proxy.h"

namespace proxy {

// Answers one call on "proxy" exactly once, by the shared argument rules:
// StartProxy, StopProxy, StartPac and StopPac with a boolean, QueryProxy with
// the settings map or null, anything else not implemented. Malformed
// arguments change nothing and answer false (null for QueryProxy). A null
// desktop is one where nothing can be read or set.
void HandleDesktopMethodCall(DesktopProxy* desktop, FlMethodCall* method_call);

}  // namespace proxy

#endif
