#ifndef WAYGLASS_LINUX_BYPASS_PATTERNS_H_
#define WAYGLASS_LINUX_BYPASS_PATTERNS_H_

#include <string>
#include <string_view>
#include <vector>

namespace proxy {

// Whose reader the translated entries are for.
enum class BypassForm {
  kGnome,  // GIO's resolver: IPv6 without brackets (it ignores "[2001:db8::1]")
  kKde,    // KIO and libproxy's KDE reader: IPv6 both bare and bracketed (libproxy
           // matches only "[::1]")
};

// One Windows bypass element (no ';') in the forms the desktop understands:
// "10.*" and "10.0.*.*" give networks ("10.0.0.0/8", "10.0.0.0/16"), a
// bracketed IPv6 address loses or gains its brackets by the form, hosts,
// "*.domain", addresses and networks stay. Empty for what the desktop cannot
// express: "<local>" (hosts without a dot), a '*' anywhere but a leading "*."
// or in place of whole trailing octets, a ',' (KDE's separator).
std::vector<std::string> TranslateBypassElement(std::string_view element, BypassForm form);

// The loopback entries ("localhost", "127.0.0.0/8", "::1" in the form's
// shape), then each pattern's elements (split at ';' as WinINet splits its
// bypass text) translated, each entry once, in order.
std::vector<std::string> DesktopBypassList(const std::vector<std::string>& patterns,
                                           BypassForm form);

}  // namespace proxy

#endif
