#ifndef WAYGLASS_PAC_PROXY_H_
#define WAYGLASS_PAC_PROXY_H_

#include <optional>
#include <string>

#include "../common/pac_url_rule.h"
#include "system_proxy_api.h"

namespace proxy {

// The URL as Windows will store it, or empty unless it is well-formed UTF-8 of
// 1 to kMaxPacUrlLength units, starts with http:// or https:// (scheme in any
// letter case) followed by at least one character, and holds no control
// character (C0, DEL or C1): common/pac_url_rule.h.
std::optional<std::wstring> CheckPacUrl(const std::string& url);

// Points the LAN and every RAS entry at the auto-config script at url (flags
// direct + auto-config URL), as enabling does with a proxy server.
void EnablePacProxy(SystemProxyApi& api, const std::wstring& url);

// Switches every connection to direct, keeping the stored URL, but only when
// the LAN's auto-config URL is on and equals url exactly. True when switched
// and the RAS entries could be enumerated.
bool DisablePacProxy(SystemProxyApi& api, const std::wstring& url);

}  // namespace proxy

#endif
