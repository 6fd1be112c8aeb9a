#ifndef WAYGLASS_HOST_LINUX_PLUGIN_CALL_H_
#define WAYGLASS_HOST_LINUX_PLUGIN_CALL_H_

#include <flutter/encodable_value.h>
#include <flutter_linux/flutter_linux.h>

#include <cstdint>
#include <string>
#include <vector>

namespace wayglass_host {

using LinuxRegisterFunction = void (*)(FlPluginRegistrar*);

// One call on "proxy" through a fresh headless engine with the plug-in
// registered; the reply's bytes, or empty with *answered false when none came.
std::vector<uint8_t> CallLinuxPlugin(LinuxRegisterFunction register_plugin,
                                     const std::string& method,
                                     const flutter::EncodableValue& arguments, bool* answered);

// Listens on "proxy/changes" while a GLib main loop runs for the given time,
// printing each event as one line of JSON; then cancels and shuts the engine
// down. Writes "watching" to standard error once listening. The exit status.
int WatchLinuxProxyChanges(LinuxRegisterFunction register_plugin, unsigned seconds);

}  // namespace wayglass_host

#endif
