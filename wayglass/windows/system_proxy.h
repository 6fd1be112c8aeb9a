#ifndef WAYGLASS_SYSTEM_PROXY_H_
#define WAYGLASS_SYSTEM_PROXY_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "system_proxy_api.h"

namespace proxy {

// The current user's WinINet proxy, for the LAN and every RAS entry together.
// Each operation reads what it needs from Windows and keeps nothing.

// Points every connection at 127.0.0.1:port, except for "<local>" and the
// bypass entries (UTF-8, in order).
void EnableSystemProxy(SystemProxyApi& api, int32_t port, const std::vector<std::string>& bypass);

// Switches every connection to direct when port <= 0 or the configured proxy
// is ours. True when switched and the RAS entries could be enumerated.
bool DisableSystemProxy(SystemProxyApi& api, int32_t port);

// Whether the proxy server is enabled and names 127.0.0.1:port or
// localhost:port as a whole entry (NamesOwnProxy); true for port <= 0.
bool IsOwnSystemProxy(SystemProxyApi& api, int32_t port);

// The "ProxyServer" text when "ProxyEnable" is set; empty otherwise or on failure.
std::wstring ReadEnabledProxyServer(SystemProxyApi& api);

// The names of every RAS entry, in enumeration order (at most two
// RasEnumEntriesW calls, the first with room for one entry); empty when the
// enumeration fails.
std::optional<std::vector<std::wstring>> EnumerateRasEntries(SystemProxyApi& api);

// Applies the option list to one connection (null: the LAN); the result is ignored.
void SetForConnection(SystemProxyApi& api, INTERNET_PER_CONN_OPTION_LISTW& list,
                      const wchar_t* connection);

// Tells WinINet's users that the settings changed (39, then 37).
void NotifySettingsChanged(SystemProxyApi& api);

// Applies the option list to the LAN and then to each RAS entry, then notifies.
// False when the RAS entries could not be enumerated (only the LAN changed).
bool ApplyToAllConnections(SystemProxyApi& api, INTERNET_PER_CONN_OPTION_LISTW& list);

// The three options of a proxy setting: the flags (written whole), the server
// and the bypass text (null: none). The texts stay owned by the caller.
void FillProxyOptions(INTERNET_PER_CONN_OPTIONW (&options)[3], DWORD flags, wchar_t* server,
                      wchar_t* bypass);

// An option list for the LAN (pszConnection null) over the given options.
INTERNET_PER_CONN_OPTION_LISTW MakeOptionList(INTERNET_PER_CONN_OPTIONW* options, DWORD count);

// The bypass text: "<local>", then ";" and each entry. Invalid UTF-8 becomes U+FFFD.
std::wstring BuildBypassText(const std::vector<std::string>& bypass);

}  // namespace proxy

#endif
