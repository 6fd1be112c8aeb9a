#ifndef WAYGLASS_LINUX_BYPASS_PATTERNS_H_
#define WAYGLASS_LINUX_BYPASS_PATTERNS_H_

#include <optional>
#include <string>
#include <vector>

namespace proxy {

// One Windows bypass pattern in the form GNOME's ignore-hosts (and KDE's
// NoProxyFor) understand: "10.*" gives "10.0.0.0/8", "192.168.*" gives
// "192.168.0.0/16", hosts, "*.domain", addresses and networks stay. Empty for
// what the desktop cannot express: "<local>" (hosts without a dot), and a '*'
// anywhere but a leading "*." or after whole leading octets.
std::optional<std::string> TranslateBypassPattern(const std::string& pattern);

// "localhost", "127.0.0.0/8" and "::1", then each translated pattern once,
// in order; the patterns that cannot be expressed are left out.
std::vector<std::string> DesktopBypassList(const std::vector<std::string>& patterns);

}  // namespace proxy

#endif
