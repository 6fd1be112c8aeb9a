#ifndef WAYGLASS_LINUX_GSETTINGS_PROXY_SCHEMA_H_
#define WAYGLASS_LINUX_GSETTINGS_PROXY_SCHEMA_H_

#include <gio/gio.h>

#include <optional>
#include <string>

#include "desktop_proxy.h"

namespace proxy {

// "org.gnome.system.proxy", or null when the schema is not installed (GIO
// aborts the process when asked for a missing schema by name).
GSettings* NewProxySettings();

// The settings as GNOME keeps them: mode "manual" is enabled, the server is
// the http child's "host:port" ("[v6]:port" for an IPv6 host), mode "auto"
// with an autoconfig-url is pac_url and without one auto_detect.
DesktopProxySettings ReadProxySettings(GSettings* root);

// The http child's "host:port"; empty when no host is stored.
std::string ReadHttpServer(GSettings* root);

// Every server child with a host, in WinINet's per-protocol form
// ("http=127.0.0.1:7890;https=127.0.0.1:7890;socks=..."), so that our own
// proxy is told by the same rule as on Windows (NamesOwnProxy).
std::string ReadServerList(GSettings* root);

}  // namespace proxy

#endif
