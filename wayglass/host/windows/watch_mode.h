#ifndef WAYGLASS_HOST_WINDOWS_WATCH_MODE_H_
#define WAYGLASS_HOST_WINDOWS_WATCH_MODE_H_

#include <flutter_plugin_registrar.h>

namespace wayglass_host {

using RegisterFunction = void (*)(FlutterDesktopPluginRegistrarRef);

// Runs a headless engine (the plug-in needs no view: its own message-only
// window carries the events to this thread), registers the plug-in, listens on "proxy/changes" and
// prints each event as one line of JSON while the message loop runs for the given time; then
// cancels and shuts the engine down. Writes "watching" to standard error once listening. Returns
// the process exit status.
int WatchProxyChanges(RegisterFunction register_plugin, unsigned seconds);

}  // namespace wayglass_host

#endif
