#ifndef WAYGLASS_PROXY_SETTINGS_H_
#define WAYGLASS_PROXY_SETTINGS_H_

#include <optional>
#include <string>
#include <vector>

#include "system_proxy_api.h"

namespace proxy {

// One connection's WinINet proxy settings as they are read back.
struct ProxySettings {
  bool enabled = false;                 // PROXY_TYPE_PROXY
  std::wstring server;                  // empty when none is stored
  std::vector<std::wstring> bypass;     // the bypass text split at ';', in order
  std::optional<std::wstring> pac_url;  // only while PROXY_TYPE_AUTO_PROXY_URL is on
  bool auto_detect = false;             // PROXY_TYPE_AUTO_DETECT

  bool operator==(const ProxySettings& other) const {
    return enabled == other.enabled && server == other.server && bypass == other.bypass &&
           pac_url == other.pac_url && auto_detect == other.auto_detect;
  }
  bool operator!=(const ProxySettings& other) const { return !(*this == other); }
};

// Reads flags, server, bypass and auto-config URL of the LAN (connection null)
// or of a RAS entry with one InternetQueryOptionW call. Empty when the query
// fails. Every string WinINet allocated is freed, on every path.
std::optional<ProxySettings> QueryProxySettings(SystemProxyApi& api, const wchar_t* connection);

// One connection's options as WinINet stores them, the flags whole; an
// absent text is empty (not the empty text).
struct ConnectionOptions {
  DWORD flags = PROXY_TYPE_DIRECT;
  std::optional<std::wstring> server;
  std::optional<std::wstring> bypass;
};

// The same query as QueryProxySettings, kept raw (what a restore writes back).
std::optional<ConnectionOptions> QueryConnectionOptions(SystemProxyApi& api,
                                                        const wchar_t* connection);

// "a;b;;c" gives a, b, "", c; the empty text gives no entries.
std::vector<std::wstring> SplitBypassText(const std::wstring& text);

}  // namespace proxy

#endif
